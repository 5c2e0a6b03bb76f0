# The keys during and after a fetch: Alt+G and Alt+A do nothing while the
# buttons are disabled, Alt+G fetches again once enabled, Tab moves among the
# enabled buttons, Enter presses the focused one.
# Each fetch takes about a second: two silent servers, then one that answers.
start_server 1 --silent; start_server 2 --silent; start_server 3 --offset 0
wait_servers
trace_clock_sets
start_kelvor
window=$(find_window Kelvor) || fail "no window named Kelvor"
# During the first fetch both buttons are disabled: these must do nothing.
# One xdotool for both, at once: the fetch reaches the tertiary within a
# second of the window's showing.
key alt+g alt+a
[ "$(count 3)" -eq 0 ] || fail "the first fetch ended too soon for the test"
wait_until 5 fetch_done 1 || fail "Adjust PC Time never became enabled: $(not_done 1)"
sleep 1.5
[ "$(count 1)" -eq 1 ] || fail "Alt+G during a fetch started another: primary asked $(count 1) times"
# Enabled: Alt+G fetches again.
key alt+g
wait_until 3 count_is 1 2 || fail "Alt+G did not start a fetch"
wait_until 5 fetch_done 2 || fail "second fetch did not end: $(not_done 2)"
# Focus is on Get Net Time; Tab, Tab comes back to it past Adjust PC Time
# only: Enter there fetches again.
key Tab Tab Return
wait_until 3 count_is 1 3 || fail "Tab Tab Enter did not reach Get Net Time"
wait_until 5 fetch_done 3 || fail "third fetch did not end: $(not_done 3)"
pressed 0 || fail "Adjust PC Time pressed before Enter: $(presses_seen)"
# One Tab reaches Adjust PC Time: Enter presses it, which as nobody cannot
# set the clock, so nothing follows and the window stays.
key Tab Return
first_press_refused "Enter on Adjust PC Time" 3
expect_exit_within 1000 key Escape
