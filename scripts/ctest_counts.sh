# Sourced by scripts/test.sh: the counts of a ctest run, added to the totals
# $passed, $failed and $skipped, and a line for each skipped test with its
# reason in the array $skipped_lines.

# skip_reason BUILD_DIR NAME: the line in which the skipped test NAME gave its
# reason, from ctest's log of the test's output: an end-to-end script's
# "SKIP: …", the messages of its GTEST_SKIP()s (each the line after
# "…: Skipped"), or else the output's last line.
skip_reason() {
  awk -v name="$2" '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); current = $0; out = 0; next }
    current == name && /^Output:$/ { getline; out = 1; next }
    out && /^<end of output>$/ { out = 0; next }
    out { print }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null |
    awk '
      /SKIP: / && !skip { skip = $0; sub(/^.*SKIP: /, "", skip) }
      after_skipped && NF { gtest = gtest ? gtest "; " $0 : $0 }
      { after_skipped = /: Skipped$/ }
      NF { last = $0 }
      END { print skip ? skip : gtest ? gtest : last ? last : "(no output)" }'
}

# count_ctest LABEL BUILD_DIR LOG STATUS: adds the counts of the ctest run
# logged in LOG (which ended with STATUS) to the totals. ctest's "out of N"
# counts the tests it skipped too; they are counted apart, each with its reason.
count_ctest() {
  local label=$1 dir=$2 log=$3 status=$4
  local total fails name skips=0
  [ -e "$log" ] || : >"$log"
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  fails=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  # Listed under "The following tests did not run:" as "  12 - NAME (Skipped)".
  while IFS= read -r name; do
    skipped_lines+=("$label: $name: $(skip_reason "$dir" "$name")")
    skips=$((skips + 1))
  done < <(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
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
