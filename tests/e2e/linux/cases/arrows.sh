# The arrow keys move the focus the dialog manager's way within the group
# of the two buttons and the Server field, round, and Return presses the
# button that shows the focus, or closes the window when none does. The
# clock is the process's own (the settable clock), so that a press of
# Adjust PC Time shows as a line in its log, and a fetch follows it. Each
# fetch takes about a second.
use_settable_clock
adjusts() { [ "$(cat "$clock_log" 2>/dev/null | wc -l)" -eq "$1" ]; }
open_after_first_fetch LD_PRELOAD="$work/settable_clock.so" KELVOR_CLOCK_LOG="$clock_log"
# Down from Get Net Time: Adjust PC Time, the default.
key Down Return
wait_until 3 adjusts 1 || fail "Down Return did not press Adjust PC Time"
wait_until 5 fetch_done 2 || fail "the fetch after the clock was set did not end: $(not_done 2)"
# Down three times comes round to Get Net Time.
key Down Down Down Return
wait_until 3 count_is 1 3 || fail "Down Down Down Return did not come round to Get Net Time"
wait_until 5 fetch_done 3 || fail "the fetch that Return started did not end: $(not_done 3)"
# Up: the Server field, then Adjust PC Time.
key Up Up Return
wait_until 3 adjusts 2 || fail "Up Up Return did not press Adjust PC Time"
wait_until 5 fetch_done 4 || fail "the fetch after the clock was set did not end: $(not_done 4)"
# Right and Left go as Down and Up.
key Right Right Left Return
wait_until 3 adjusts 3 || fail "Right Right Left Return did not press Adjust PC Time"
wait_until 5 fetch_done 5 || fail "the fetch after the clock was set did not end: $(not_done 5)"
[ "$(count 1)" -eq 5 ] || fail "expected five fetches, the primary saw $(count 1)"
# Down twice from Get Net Time: the Server field, where no push button has
# the focus, so Return closes the window.
expect_exit_within 1000 key Down Down Return
adjusts 3 || fail "Return on the Server field pressed Adjust PC Time"
[ "$(count 1)" -eq 5 ] || fail "Return on the Server field started a fetch"
