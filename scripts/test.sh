#!/usr/bin/env bash
# Builds Kelvor for Linux and for 32-bit Windows and runs every test of both,
# the Windows ones under Wine. Nothing in the run may set this machine's clock:
# as root, the whole run goes without CAP_SYS_TIME.
set -euo pipefail
# Absolute, so that the re-run below finds it from the root of the tree.
self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
cd "$(dirname "$self")/.."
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

jobs=$(nproc)
if [ "$(id -u)" -eq 0 ]; then
  if [ -z "${KELVOR_WITHOUT_TIME_RIGHT:-}" ]; then
    export KELVOR_WITHOUT_TIME_RIGHT=1
    exec setpriv --bounding-set -sys_time --inh-caps -sys_time "$BASH" "$self" "$@"
  fi
else
  echo "Not root: the tests that need network namespaces will be skipped."
fi

passed=0 failed=0 skipped=0 skipped_names=()
# run_ctest LABEL CTEST-ARGS...: runs ctest and adds its counts to the totals.
# ctest's "out of N" counts the tests it skipped too; they are counted apart.
run_ctest() {
  local label=$1 log status=0
  shift
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || status=$?
  local total fails name skips=0
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  fails=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  # Listed under "The following tests did not run:" as "  12 - NAME (Skipped)".
  while IFS= read -r name; do
    skipped_names+=("$label: $name")
    skips=$((skips + 1))
  done < <(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
  rm -f "$log"
  if [ -z "$total" ]; then
    echo "$label: ctest gave no result (status $status)"
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + total - fails - skips))
  failed=$((failed + fails))
  skipped=$((skipped + skips))
  [ "$status" -eq 0 ] || [ "$fails" -gt 0 ] || failed=$((failed + 1))
}

echo "== Linux build"
cmake --preset linux -DKELVOR_TESTS=ON -DKELVOR_GUI=ON
cmake --build --preset linux -j"$jobs"
echo "== Windows build (i686, static)"
cmake --preset windows -DKELVOR_TESTS=ON
cmake --build --preset windows -j"$jobs"

echo "== Linux tests"
run_ctest linux ctest --preset linux -j"$jobs"
echo "== Windows tests (Wine, Xvfb)"
# -noreset: Xvfb otherwise resets whenever its last client leaves, and a
# client that connects during the reset can wait forever.
run_ctest windows xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset windows -j"$jobs"

echo "== The same bytes from a second build elsewhere"
# About 10 s: kelvor, kelvor.exe and the .deb built again from a copy.
if scripts/check_reproducible.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

# The native suite again under the sanitizers: memory errors and undefined
# behaviour, then data races (the fetch thread against the ticks).
for preset in linux-asan linux-tsan; do
  echo "== Linux tests under $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
  run_ctest "$preset" ctest --preset "$preset" -j"$jobs"
done

echo "== Fuzzing the reply decoding and the reply wait (bounded)"
cmake --preset linux-fuzz
cmake --build --preset linux-fuzz -j"$jobs"
run_ctest linux-fuzz ctest --preset linux-fuzz

if [ "$skipped" -gt 0 ]; then
  echo "skipped:"
  printf '  %s\n' "${skipped_names[@]}"
  echo "tests: $passed passed, $failed failed, $skipped skipped"
else
  echo "tests: $passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
