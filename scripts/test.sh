#!/usr/bin/env bash
# Builds Kelvor for Linux and for 32-bit Windows and runs every test of both,
# the Windows ones under Wine. Nothing in the run may set this machine's clock:
# as root, the whole run goes without CAP_SYS_TIME.
set -euo pipefail
# Absolute, so that the re-run below finds it from the root of the tree.
self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
cd "$(dirname "$self")/.."
# The whole run's start, kept through the re-run below, for the phase lines.
export KELVOR_TEST_START=${KELVOR_TEST_START:-$(date +%s)}
# phase TEXT: the heading of a phase, with the time and the seconds since the start.
phase() { echo "== [$(date -u +%T) +$(($(date +%s) - KELVOR_TEST_START))s] $*"; }

# Once, before the re-run without the right to set the time.
if [ -z "${KELVOR_DEPS_DONE:-}" ]; then
  phase "packages"
  source scripts/deps.sh
  # No list may bring in a time service, which would replace this machine's own.
  kelvor_refuse_time_services scripts/packages*.txt
  kelvor_install_deps scripts/packages.txt

  # The two real peers, chrony's chronyd and ntpsec's ntpd, are time services:
  # they are unpacked into the build tree, never installed.
  tests/interop/fetch_deb.sh chrony usr/sbin/chronyd build/chrony ||
    echo "chrony could not be unpacked: the chronyd tests will be skipped"
  tests/interop/fetch_deb.sh ntpsec usr/sbin/ntpd build/ntpsec ||
    echo "ntpsec could not be unpacked: the ntpd tests will be skipped"
  export KELVOR_DEPS_DONE=1
fi

# Refused the right to set the clock, the Linux program asks the system
# bus's timedated instead: nothing in this run may reach the machine's own.
# The tests of that path start private buses and name them themselves.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kelvor-tests-no-system-bus

jobs=$(nproc)
if [ "$(id -u)" -eq 0 ]; then
  if [ -z "${KELVOR_WITHOUT_TIME_RIGHT:-}" ]; then
    export KELVOR_WITHOUT_TIME_RIGHT=1
    exec setpriv --bounding-set -sys_time --inh-caps -sys_time "$BASH" "$self" "$@"
  fi
else
  echo "Not root: the tests that need network namespaces will be skipped."
fi

logs=$(mktemp -d /tmp/kelvor-test.XXXXXX)
# A build that stops the run first lets the work beside it end.
trap 'wait; rm -rf "$logs"' EXIT
passed=0 failed=0 skipped=0 skipped_lines=()

# count_ctest and skip_reason.
source scripts/ctest_counts.sh

# run_ctest LABEL BUILD_DIR CTEST-ARGS...: runs ctest, shown as it goes, and counts it.
run_ctest() {
  local label=$1 dir=$2 status=0
  shift 2
  "$@" 2>&1 | tee "$logs/$label.ctest" || status=$?
  count_ctest "$label" "$dir" "$logs/$label.ctest" "$status"
}

# Work that runs beside the rest, its output kept apart and shown (and
# counted) by finish once it ends, in the order of the run. That is a win
# where processors are to spare; where there are few, the builds and the
# Wine runs take them all, niced or not, and the work beside ends last, later
# than the whole run in sequence (measured on two), so there it runs when
# finish asks for it, in the order of the run.
beside=$([ "$jobs" -ge 8 ] && echo 1 || echo 0)
# background, finish, finish_check, finish_suite and summary.
source scripts/test_finish.sh

# sanitizer_suite PRESET [CTEST-ARGS...]: builds PRESET and runs its suite,
# the ctest log in $logs/PRESET.ctest. The sanitizer builds share nothing with
# the others but the sources, and each suite's chronyd has a port of its own.
sanitizer_suite() {
  local preset=$1 status=0
  shift
  phase "$preset build"
  cmake --preset "$preset" && cmake --build --preset "$preset" -j"$jobs" || return 1
  phase "tests of $preset"
  ctest --preset "$preset" "$@" >"$logs/$preset.ctest" 2>&1 || status=$?
  cat "$logs/$preset.ctest"
  return "$status"
}

phase "builds: Linux and Windows (i686, static), side by side"
# The native suite again under the sanitizers: memory errors and undefined
# behaviour, then data races (the fetch thread against the ticks); and the
# fuzzing of the reply decoding and the reply wait (bounded). Each is built
# and run beside the suites below.
background linux-asan sanitizer_suite linux-asan -j"$jobs"
background linux-tsan sanitizer_suite linux-tsan -j"$jobs"
background linux-fuzz sanitizer_suite linux-fuzz
{ cmake --preset windows -DKELVOR_TESTS=ON && cmake --build --preset windows -j"$jobs"; } >"$logs/windows-build.out" 2>&1 &
windows_build=$!
cmake --preset linux -DKELVOR_TESTS=ON -DKELVOR_GUI=ON
cmake --build --preset linux -j"$jobs"
windows_status=0
wait "$windows_build" || windows_status=$?
phase "Windows build (i686, static)"
cat "$logs/windows-build.out"
[ "$windows_status" -eq 0 ] || { echo "The Windows build failed (status $windows_status)"; exit 1; }

phase "Linux tests"
run_ctest linux build/linux ctest --preset linux -j"$jobs"
# About 10 s of building: kelvor, kelvor.exe and the .deb again from a copy,
# beside the Windows suite, which only reads build/linux.
background reproducible scripts/check_reproducible.sh
phase "Windows tests (Wine, Xvfb)"
# -noreset: Xvfb otherwise resets whenever its last client leaves, and a
# client that connects during the reset can wait forever.
run_ctest windows build/windows xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset windows -j"$jobs"

phase "The same bytes from a second build elsewhere"
finish_check reproducible
for preset in linux-asan linux-tsan linux-fuzz; do
  finish_suite "$preset" "build/$preset"
done
phase "done"
summary
