#!/usr/bin/env bash
# pictures_test.sh NAME ARTIFACTS PROGRAM FAKE_SNTP_SERVER [WINE_PREFIX]:
# the picture docs/images/kelvor-NAME.png (linux or wine) against what the
# built PROGRAM draws now: made again by scripts/screenshots.sh into a
# temporary folder, and compared outside the two fields that show the time
# (window_picture.sh). On a difference the new picture and the pixels that
# differ are kept in ARTIFACTS. Needs root, else skips (77).
set -uo pipefail
name=$1 artifacts=$2 program=$3 fake_server=$4 prefix=${5:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
committed=$root/docs/images/kelvor-$name.png
SKIP=77

[ -f "$committed" ] || { echo "FAIL: no committed picture $committed"; exit 1; }
[ -x "$fake_server" ] || { echo "SKIP: $fake_server not built (build the linux preset first)"; exit $SKIP; }
case $name in
linux) options=(--kelvor "$program") ;;
wine) options=(--kelvor-exe "$program" --wine-prefix "$prefix") ;;
*) echo "FAIL: no picture $name"; exit 2 ;;
esac
work=$(mktemp -d /tmp/kelvor-pictures.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$root/scripts/screenshots.sh" --only "$name" --out "$work" --fake-server "$fake_server" "${options[@]}"
status=$?
[ "$status" -eq 0 ] || exit "$status"
made=$work/kelvor-$name.png
if result=$("$root/tests/docs/window_picture.sh" same "$committed" "$made" "$work/differs.png"); then
  echo "passed: $made is $committed outside the time fields"
  exit 0
fi
echo "$result"
mkdir -p "$artifacts"
cp "$made" "$artifacts/kelvor-$name.png"
[ -f "$work/differs.png" ] && cp "$work/differs.png" "$artifacts/kelvor-$name-differs.png"
echo "the picture made now and the pixels that differ (red): $artifacts/kelvor-$name.png, $artifacts/kelvor-$name-differs.png"
# Other versions of the X server, the fonts, FLTK or Wine draw other pixels:
# then the difference says nothing about the window.
if ! versions=$(diff "$root/docs/images/drawn-with.txt" "$work/drawn-with.txt"); then
  echo "SKIP: the committed pictures were drawn with other versions of these packages (< then, > here):"
  echo "$versions"
  exit $SKIP
fi
echo "FAIL: the window no longer looks as docs/images/kelvor-$name.png shows it: make the pictures again"
echo "(sudo scripts/screenshots.sh, with both programs built) and commit them"
exit 1
