# Return presses the default push button, or closes the window when there
# is none. Each fetch takes about a second: two silent servers, then one
# that answers.
trace_clock_sets
open_after_first_fetch
# No window manager gave the window the keyboard when it opened, so the
# first fetch ended in the background. Given the keyboard, the dialog puts
# the focus on Get Net Time as the default: Return asks again.
key Return
wait_until 3 count_is 1 2 || fail "Return after a first fetch that ended in the background started no fetch"
alive || fail "Return after a first fetch that ended in the background closed the window"
wait_until 5 fetch_done 2 || fail "the fetch that Return started did not end: $(not_done 2)"
# After a fetch the focus is back on Get Net Time, the default: Return
# asks again, and the window stays.
key Return
wait_until 3 count_is 1 3 || fail "Return after a fetch started no fetch"
alive || fail "Return after a fetch closed the window"
wait_until 5 fetch_done 3 || fail "the fetch that Return started did not end: $(not_done 3)"
pressed 0 || fail "Adjust PC Time pressed before Return reached it: $(presses_seen)"
# Tab makes Adjust PC Time the default: Return presses it, which as nobody
# cannot set the clock, so nothing follows and the window stays.
key Tab Return
first_press_refused "Return on Adjust PC Time" 3
# Shift+Tab makes Get Net Time the default again.
key shift+Tab Return
wait_until 3 count_is 1 4 || fail "Shift+Tab Return did not reach Get Net Time"
wait_until 5 fetch_done 4 || fail "the fetch that Shift+Tab Return started did not end: $(not_done 4)"
# During a fetch that Alt+G starts from Adjust PC Time, the default until
# then, there is none: Return closes the window before the fetch can reach
# the tertiary.
key Tab
expect_exit_within 1000 key alt+g Return
[ "$(count 1)" -eq 5 ] || fail "Alt+G started no fetch before Return"
[ "$(count 3)" -eq 4 ] || fail "the window closed only after the fetch"
pressed 1 || fail "Return with no default pressed Adjust PC Time: $(presses_seen)"
