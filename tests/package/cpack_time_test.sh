#!/usr/bin/env bash
# cpack_time_test.sh SOURCE: the .deb takes the last commit's time at the
# first cpack after a commit, with no build between. A throw-away clone of
# SOURCE (its changes not yet committed laid over, then committed there at a
# known time) is configured, built and packed with the presets; a commit
# follows (GIT_COMMITTER_DATE), then cpack alone. Each time every ar member
# and every entry of the control and data tars must carry the commit's time.
set -uo pipefail
src=$1
fail() { echo "FAIL: $*"; exit 1; }
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" != "$(realpath "$src")" ]; then
  echo "SKIP: $src is no git checkout: its builds take the time of CMakeLists.txt"
  exit 77
fi
work=$(mktemp -d /tmp/kelvor-cpack-time.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH KELVOR_EPOCH_FROM_CPACK
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
first=1797657818 second=1893456000
log=$work/log

copy=$work/kelvor
git clone --quiet --no-hardlinks --no-checkout "$src" "$copy" || fail "git clone $src"
git -C "$copy" checkout --quiet -b packed "$(git -C "$src" rev-parse HEAD)" || fail "git checkout"
# --no-renames: a renamed file is deleted under its old name.
{ git -C "$src" diff -z --no-renames --name-only --diff-filter=d HEAD
  git -C "$src" ls-files -z --others --exclude-standard; } |
  (cd "$src" && xargs -0 -r cp --parents -t "$copy")
git -C "$src" diff -z --no-renames --name-only --diff-filter=D HEAD | (cd "$copy" && xargs -0 -r rm -f)
git -C "$copy" add -A && GIT_AUTHOR_DATE="@$first +0000" GIT_COMMITTER_DATE="@$first +0000" \
  git -C "$copy" commit -q --allow-empty -m "at $first" || fail "git commit in the clone"

# ar_times DEB: "MEMBER SECONDS" for each member of DEB's ar archive, from
# the 60-byte headers: name (16), time (12), owner, group, mode, size (10).
ar_times() {
  local deb=$1 at=8 size member_size
  size=$(stat -c %s "$deb")
  field() { dd if="$deb" bs=1 skip="$1" count="$2" 2>/dev/null | tr -d ' '; }
  while [ "$at" -lt "$size" ]; do
    echo "$(field "$at" 16) $(field $((at + 16)) 12)"
    member_size=$(field $((at + 48)) 10)
    at=$((at + 60 + member_size + member_size % 2))
  done
}
# packed_at WHEN EPOCH: the .deb of the clone's build carries EPOCH throughout.
packed_at() {
  local when=$1 epoch=$2 deb stamp wrong
  deb=$(ls "$copy"/build/linux/kelvor_*.deb 2>/dev/null) || fail "$when: no .deb in $copy/build/linux"
  stamp=$(date -u -d "@$epoch" '+%F %T')
  wrong=$({ ar_times "$deb" | awk -v epoch="$epoch" '$2 != epoch { print "ar member " $1 " at " $2 }'
    for member in ctrl fsys; do
      dpkg-deb --"$member"-tarfile "$deb" | TZ=UTC tar -tv --full-time |
        awk -v stamp="$stamp" -v member="$member" '$4 " " $5 != stamp { print member " tar: " $0 }'
    done; })
  [ -z "$wrong" ] || fail "$when: $(wc -l <<<"$wrong") of the .deb's members and entries are not at $epoch ($stamp):
$(head -n 6 <<<"$wrong")"
  echo "$when: every ar member and tar entry at $epoch ($stamp)"
}

cd "$copy" || fail "cd $copy"
{ cmake --preset linux -DKELVOR_TESTS=OFF -DKELVOR_BENCH=OFF -DKELVOR_GUI=ON &&
  cmake --build --preset linux -j2 && cpack --preset linux; } >"$log" 2>&1 ||
  fail "configure, build and cpack in the clone: $(tail -n 20 "$log")"
packed_at "configured, built and packed after a commit at $first" "$first"

echo "A line of a later commit." >>README.md
GIT_COMMITTER_DATE="@$second +0000" git commit -q -a -m "at $second" || fail "git commit in the clone"
cpack --preset linux >"$log" 2>&1 || fail "cpack after the commit: $(tail -n 20 "$log")"
packed_at "the first cpack after a commit at $second, with no build between" "$second"
echo passed
