#!/usr/bin/env bash
# ctest_counts_test.sh COUNTS: the test command's counts (COUNTS,
# scripts/ctest_counts.sh) of a real ctest run of a small project, whose
# tests pass, fail, and skip the two ways the suites skip: a script that
# prints "SKIP: …" and exits 77, and a GoogleTest program whose GTEST_SKIP()
# messages ctest finds by "[  SKIPPED ]". Each skipped test must show with
# its reason, and none be counted as passed.
set -uo pipefail
counts=$1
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

passed=0 failed=0 skipped=0 skipped_lines=()
# shellcheck source=/dev/null
source "$counts"
count_ctest suite "$work/build" "$work/ctest.log" "$status"
printf '%s\n' "${skipped_lines[@]}"
echo "counted: $passed passed, $failed failed, $skipped skipped"
[ "$passed $failed $skipped" = "1 1 2" ] || fail "expected 1 passed, 1 failed, 2 skipped"
diff -u - <(printf '%s\n' "${skipped_lines[@]}") <<'LINES' || fail "the skipped tests' lines differ (- expected, + counted)"
suite: script_skips: needs root (network namespace)
suite: gtest_skips: chronyd unavailable: no chronyd; the sentence needs whole seconds
LINES
echo passed
