# The user moves to another program's window during a fetch: the fetch
# ends without taking the keyboard from it, and back in Kelvor the keys act
# as after any fetch. Each fetch takes about a second.
trace_clock_sets
open_after_first_fetch
spawn elsewhere env DISPLAY="$display" xmessage -title Elsewhere -geometry +600+400 "another program"
other=$(find_window Elsewhere) || fail "no window of another program"
key alt+g
x xdotool windowfocus --sync "$other" || fail "the other window did not take the keyboard"
wait_until 5 fetch_done 2 || fail "the fetch from the background did not end: $(not_done 2)"
[ "$(count 1)" -eq 2 ] || fail "expected two fetches, the primary saw $(count 1)"
[ "$(x xdotool getwindowfocus)" = "$other" ] || fail "the end of the fetch took the keyboard from the other window"
# Back in Kelvor: the focus is on Get Net Time as the default, so Return
# asks again and the window stays.
key Return
wait_until 3 count_is 1 3 || fail "Return after the return started no fetch"
alive || fail "Return after the return closed the window"
wait_until 5 fetch_done 3 || fail "the third fetch did not end: $(not_done 3)"
# Tab, Tab comes back to Get Net Time past Adjust PC Time, and Enter there
# fetches.
key Tab Tab Return
wait_until 3 count_is 1 4 || fail "Tab Tab Enter did not reach Get Net Time"
wait_until 5 fetch_done 4 || fail "the fourth fetch did not end: $(not_done 4)"
# Away from Adjust PC Time and back: it has the focus again, so Enter
# presses it (the clock cannot be set as nobody) and no fetch starts.
key Tab
x xdotool windowfocus --sync "$other" || fail "the other window did not take the keyboard"
pressed 0 || fail "Adjust PC Time pressed before Return reached it: $(presses_seen)"
key Return
sleep 1.5
alive || fail "Return after the return to Adjust PC Time closed the window"
[ "$(count 1)" -eq 4 ] || fail "the return did not give the focus back to Adjust PC Time: a fetch started"
wait_until 3 pressed 1 || fail "Return after the return to Adjust PC Time did not press it: $(presses_seen)"
expect_exit_within 1000 key Escape
