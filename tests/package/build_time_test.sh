#!/usr/bin/env bash
# build_time_test.sh MODULE: the build takes its time from the last commit
# (MODULE, cmake/SourceDateEpoch.cmake), and a build after a new commit takes
# the new one's, however the repository keeps its refs. Each case is a
# throw-away repository holding a small project that includes MODULE and
# writes the time it gives into a file, built once, committed to and built
# again with `cmake --build` alone, as a developer does.
set -uo pipefail
module=$1
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d /tmp/kelvor-build-time.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid

# commit REPO SECONDS: a commit at that time (author and committer).
commit() {
  echo "$2" >"$1/touched"
  git -C "$1" add CMakeLists.txt touched &&
    GIT_AUTHOR_DATE="@$2 +0000" GIT_COMMITTER_DATE="@$2 +0000" git -C "$1" commit -q -m "at $2" ||
    fail "git commit in $1"
}
# built REPO: the time that a build of REPO's tree embeds.
built() {
  cmake --build "$1/build" >>"$work/log" 2>&1 || fail "cmake --build $1/build: $(tail -n 5 "$work/log")"
  cat "$1/build/time"
}

status=0
# case NAME REFLOGS SETUP: SETUP (a shell snippet, run in the repository
# before the build) brings the refs into the case's state.
while read -r name reflogs setup; do
  repo=$work/$name
  git init -q -b main "$repo" || fail "git init"
  git -C "$repo" config core.logAllRefUpdates "$reflogs"
  cat >"$repo/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(build_time NONE)
include($module)
file(WRITE \${CMAKE_BINARY_DIR}/time.new "\${KELVOR_SOURCE_DATE_EPOCH}")
file(COPY_FILE \${CMAKE_BINARY_DIR}/time.new \${CMAKE_BINARY_DIR}/time ONLY_IF_DIFFERENT)
CMAKE
  commit "$repo" 1797657818
  tree=$repo
  (cd "$repo" && eval "$setup") >>"$work/log" 2>&1 || fail "$name: $setup"
  [ -d "$repo/wt" ] && tree=$repo/wt
  cmake -S "$tree" -B "$tree/build" >>"$work/log" 2>&1 || fail "$name: cmake -S $tree: $(tail -n 5 "$work/log")"
  first=$(built "$tree")
  # The commit's files must come out newer than the build's, which the
  # file system's clock ticks (a few ms) cannot tell apart from them.
  newest=$(find "$tree/build" -type f -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
  touch "$work/stamp"
  until [ "$work/stamp" -nt "$newest" ]; do
    sleep 0.01
    touch "$work/stamp"
  done
  commit "$tree" 1893456000
  second=$(built "$tree")
  echo "$name (core.logAllRefUpdates=$reflogs): $first, then $second after a commit at 1893456000"
  if [ "$first" != 1797657818 ] || [ "$second" != 1893456000 ]; then
    echo "FAIL: $name: the build's time is not the last commit's"
    status=1
  fi
done <<'CASES'
branch true :
branch-no-reflogs false :
packed-branch-no-reflogs false git pack-refs --all && test ! -e .git/refs/heads/main
detached-no-reflogs false git checkout -q --detach
worktree-no-reflogs false git worktree add -q -b side wt
CASES
exit $status
