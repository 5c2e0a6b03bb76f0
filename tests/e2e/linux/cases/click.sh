# A click or the mnemonic gives a push button the focus, as the default:
# Return presses it again, and the window stays. As nobody Adjust PC Time
# cannot set the clock: pressed, it starts no fetch, and Shift+Tab from it
# reaches Get Net Time. Each fetch takes about a second.
trace_clock_sets
open_after_first_fetch
# With the keyboard first, as a window manager gives it on a click.
x xdotool windowfocus --sync "$window" || fail "the window did not take the keyboard"
sleep 0.5
# The centre of a control's rectangle (x y w h in dialog units).
click_on() {
  x xdotool mousemove --window "$window" "$(px $(( $1 + $3 / 2 )))" "$(py $(( $2 + $4 / 2 )))" click 1
}
# return_presses_adjust WHAT N: with N - 1 fetches done, WHAT pressed
# Adjust PC Time and Return presses it again (presses 2N - 3 and 2N - 2),
# and Shift+Tab Return then Get Net Time, whose fetch, the Nth, ends.
return_presses_adjust() {
  wait_until 3 pressed $(( 2 * $2 - 3 )) || fail "$1 did not press Adjust PC Time: $(presses_seen)"
  key Return
  sleep 1.5
  alive || fail "Return after $1 closed the window"
  wait_until 3 pressed $(( 2 * $2 - 2 )) || fail "Return after $1 did not press Adjust PC Time: $(presses_seen)"
  [ "$(count 1)" -eq $(( $2 - 1 )) ] || fail "Return after $1 started a fetch"
  key shift+Tab Return
  wait_until 3 count_is 1 "$2" || fail "Shift+Tab Return after $1 did not reach Get Net Time"
  wait_until 5 fetch_done "$2" || fail "the fetch that Return started did not end: $(not_done "$2")"
}
click_on $ADJUST_BUTTON
return_presses_adjust "a click on Adjust PC Time" 2
key alt+a
return_presses_adjust "Alt+A" 3
# A click on Get Net Time from Adjust PC Time fetches, and the focus comes
# back to it: Return asks again.
key Tab
click_on $GET_BUTTON
wait_until 3 count_is 1 4 || fail "a click on Get Net Time started no fetch"
wait_until 5 fetch_done 4 || fail "the fetch that the click started did not end: $(not_done 4)"
key Return
wait_until 3 count_is 1 5 || fail "Return after the fetch of a click started no fetch"
wait_until 5 fetch_done 5 || fail "the fetch that Return started did not end: $(not_done 5)"
pressed 4 || fail "Get Net Time's click or Return pressed Adjust PC Time: $(presses_seen)"
expect_exit_within 1000 key Escape
