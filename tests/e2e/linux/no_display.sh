#!/usr/bin/env bash
# no_display.sh KELVOR: without a display the program says so in one line,
# with a way to try it, and exits non-zero without crashing.
set -uo pipefail
kelvor=$(readlink -f "$1")
work=$(mktemp -d /tmp/kelvor-nodisplay.XXXXXX)
trap 'rm -rf "$work"' EXIT
run=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work" && cp "$kelvor" "$work/kelvor" && kelvor=$work/kelvor
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all)
fi
"${run[@]}" env -i PATH=/usr/bin:/bin HOME="$work" "$kelvor" >"$work/out" 2>"$work/err" </dev/null
status=$?
echo "exit status $status; stderr:"; cat "$work/err"
[ "$status" -ne 0 ] || { echo "FAIL: exit status 0 without a display"; exit 1; }
[ "$status" -lt 128 ] || { echo "FAIL: killed by a signal"; exit 1; }
[ "$(wc -l <"$work/err")" -eq 1 ] || { echo "FAIL: not one line"; exit 1; }
grep -q 'needs a graphical display' "$work/err" || { echo "FAIL: does not say it needs a display"; exit 1; }
grep -q "xvfb-run -a $kelvor\$" "$work/err" || { echo "FAIL: does not say how to try it with xvfb-run"; exit 1; }
[ ! -s "$work/out" ] || { echo "FAIL: wrote to stdout"; exit 1; }
echo "passed"
