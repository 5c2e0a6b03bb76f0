#!/usr/bin/env bash
# ctest_counts_test.sh COUNTS FINISH: the test command's totals. Its counts
# (COUNTS, scripts/ctest_counts.sh) of real ctest runs of a small project,
# whose tests pass, fail, and skip the two ways the suites skip: a script
# that prints "SKIP: …" and exits 77, and a GoogleTest program whose
# GTEST_SKIP() messages ctest finds by "[  SKIPPED ]". Each skipped test must
# show with its reason, none be counted as passed, and a run that ends
# non-zero count as a failure even where every test passed. Then its
# finishing step (FINISH, scripts/test_finish.sh): the work run beside the
# suites or after them, a check and a suite, each failing, counted into the
# totals and the summary.
set -uo pipefail
counts=$1 finish=$2
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d /tmp/kelvor-ctest-counts.XXXXXX)
trap 'rm -rf "$work"' EXIT

cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(counts NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo fine")
add_test(NAME fails COMMAND sh -c "echo broken; exit 1")
add_test(NAME script_skips COMMAND sh -c "echo starting; echo 'SKIP: needs root (network namespace)'; exit 77")
set_tests_properties(script_skips PROPERTIES SKIP_RETURN_CODE 77)
# As a GoogleTest program prints two skipped cases.
add_test(NAME gtest_skips COMMAND printf "%s\\n"
  "[ RUN      ] Real.First" "real_test.cpp:10: Skipped" "chronyd unavailable: no chronyd" ""
  "[  SKIPPED ] Real.First (0 ms)"
  "[ RUN      ] Real.Second" "real_test.cpp:20: Skipped" "the sentence needs whole seconds" ""
  "[  SKIPPED ] Real.Second (0 ms)" "[  SKIPPED ] 2 tests, listed below:")
set_tests_properties(gtest_skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
CMAKE
cmake -S "$work" -B "$work/build" >"$work/cmake.log" 2>&1 || fail "cmake: $(cat "$work/cmake.log")"
status=0
ctest --test-dir "$work/build" >"$work/ctest.log" 2>&1 || status=$?

# shellcheck source=/dev/null
source "$counts"
failures=0
# row_fails MESSAGE: a row's failure, counted; the rows after it still run.
row_fails() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# counted ROW LOG STATUS COUNTS: count_ctest of LOG (a run that ended with
# STATUS) alone must give COUNTS, "PASSED FAILED SKIPPED".
counted() {
  passed=0 failed=0 skipped=0 skipped_lines=()
  count_ctest suite "$work/build" "$2" "$3"
  echo "$1: counted $passed passed, $failed failed, $skipped skipped"
  [ "$passed $failed $skipped" = "$4" ] || row_fails "$1: expected $4 (passed, failed, skipped)"
}

counted "a run that passes, fails and skips" "$work/ctest.log" "$status" "1 1 2"
printf '%s\n' "${skipped_lines[@]}"
diff -u - <(printf '%s\n' "${skipped_lines[@]}") <<'LINES' || fail "the skipped tests' lines differ (- expected, + counted)"
suite: script_skips: needs root (network namespace)
suite: gtest_skips: chronyd unavailable: no chronyd; the sentence needs whole seconds
LINES
# Only the test that passes, its run then ending non-zero all the same, as
# when the command around ctest fails (xvfb-run, a killed ctest).
ctest --test-dir "$work/build" -R '^passes$' >"$work/passes.log" 2>&1 ||
  fail "ctest -R passes: $(cat "$work/passes.log")"
counted "every test passed, the status non-zero: a failure" "$work/passes.log" 3 "1 1 0"
counted "every test passed, the status zero" "$work/passes.log" 0 "1 0 0"
: >"$work/empty.log"
counted "no ctest result at all: a failure" "$work/empty.log" 1 "0 1 0"

# --- The finishing step -----------------------------------------------------

# shellcheck source=/dev/null
source "$finish"
logs=$work/logs
mkdir "$logs"
# passing_run_ending STATUS NAME: a suite's ctest run as scripts/test.sh
# makes one, logged in $logs/NAME.ctest and shown, whose tests all pass and
# which ends with STATUS.
passing_run_ending() {
  ctest --test-dir "$work/build" -R '^passes$' >"$logs/$2.ctest" 2>&1
  cat "$logs/$2.ctest"
  return "$1"
}
# finished ROW BESIDE NAME SHOWN COUNTS COMMAND...: COMMAND started by
# background as NAME (check... or suite...), beside the rest when BESIDE is
# 1, and finished as scripts/test.sh finishes it; its output, SHOWN among
# it, comes out then. The totals must be COUNTS, and the summary give them
# and fail where a test failed.
finished() {
  local row=$1 name=$3 shown=$4 wanted=$5 summary_status=0 want_passed want_failed
  beside=$2
  shift 5
  passed=0 failed=0 skipped=0 skipped_lines=() background_pids=() background_commands=()
  background "$name" "$@"
  case $name in
    check*) finish_check "$name" ;;
    suite*) finish_suite "$name" "$work/build" ;;
  esac >"$work/finish.out" 2>&1
  summary >"$work/summary.out" || summary_status=$?
  echo "$row: counted $passed passed, $failed failed; the summary: $(tail -n 1 "$work/summary.out")"
  [ "$passed $failed $skipped" = "$wanted" ] || row_fails "$row: expected $wanted (passed, failed, skipped)"
  grep -Fq "$shown" "$work/finish.out" || row_fails "$row: the output is not shown: $(cat "$work/finish.out")"
  read -r want_passed want_failed _ <<<"$wanted"
  if [ "$(tail -n 1 "$work/summary.out")" != "tests: $want_passed passed, $want_failed failed" ] ||
    [ $((summary_status != 0)) -ne $((want_failed > 0)) ]; then
    row_fails "$row: the summary, ending $summary_status: $(cat "$work/summary.out")"
  fi
}
fails='echo "FAIL: kelvor differs"; exit 1'
finished "beside the suites, a check that fails" 1 check_reproducible "kelvor differs" "0 1 0" sh -c "$fails"
finished "beside the suites, a check that passes" 1 check_reproducible "same bytes" "1 0 0" sh -c 'echo "same bytes"'
finished "after the suites, a check that fails" 0 check_reproducible "kelvor differs" "0 1 0" sh -c "$fails"
finished "beside the suites, a suite whose tests pass, its run ending 3" 1 suite_asan "tests passed" "1 1 0" \
  passing_run_ending 3 suite_asan
finished "after the suites, a suite whose tests pass, its run ending 3" 0 suite_asan "tests passed" "1 1 0" \
  passing_run_ending 3 suite_asan

[ "$failures" -eq 0 ] || exit 1
echo passed
