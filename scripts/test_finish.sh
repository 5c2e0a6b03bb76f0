# Sourced by scripts/test.sh after scripts/ctest_counts.sh: the work that
# runs beside the suites, and the finishing step that waits for it, adds it
# to the totals and prints the summary. The caller sets $logs, a folder for
# the work's output, and $beside: 1 to start the work at once, 0 to run it
# when finish asks for it.

declare -A background_pids background_commands
# background NAME COMMAND...: starts COMMAND, niced, so that the suites that
# run in front keep the processors they ask for.
background() {
  local name=$1
  shift
  if [ "$beside" -eq 0 ]; then
    background_commands[$name]=$(printf '%q ' "$@")
    return
  fi
  (renice -n 10 -p "$BASHPID" >/dev/null && "$@") >"$logs/$name.out" 2>&1 &
  background_pids[$name]=$!
}

# finish NAME: waits for NAME (or runs it now) and shows its output; the
# status is NAME's.
finish() {
  if [ -n "${background_commands[$1]:-}" ]; then
    eval "${background_commands[$1]}"
    return
  fi
  local status=0
  wait "${background_pids[$1]}" || status=$?
  cat "$logs/$1.out"
  return "$status"
}

# finish_check NAME: finishes NAME and counts it as one test.
finish_check() {
  if finish "$1"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

# finish_suite NAME BUILD_DIR: finishes NAME, which ran a ctest of
# BUILD_DIR logged in $logs/NAME.ctest, and counts that run.
finish_suite() {
  local status=0
  finish "$1" || status=$?
  count_ctest "$1" "$2" "$logs/$1.ctest" "$status"
}

# summary: the tests skipped, each with its reason, and the totals; fails
# where any test failed.
summary() {
  if [ "$skipped" -gt 0 ]; then
    echo "skipped:"
    printf '  %s\n' "${skipped_lines[@]}"
    echo "tests: $passed passed, $failed failed, $skipped skipped"
  else
    echo "tests: $passed passed, $failed failed"
  fi
  [ "$failed" -eq 0 ]
}
