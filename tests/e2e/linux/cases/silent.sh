# No server answers: the fetch ends without a time, Adjust PC Time stays
# disabled and Tab skips it; a fetch that never answers does not hold up the
# close.
start_servers --silent
start_kelvor
window=$(find_window Kelvor) || fail "no window named Kelvor"
wait_until 3 count_is 3 1 || fail "the tertiary server was never asked"
wait_until 3 get_enabled || fail "Get Net Time not enabled after the failed fetch"
enabled $ADJUST_BUTTON && fail "Adjust PC Time enabled after a failed fetch"
# Adjust PC Time is disabled, so Tab skips it and comes back to Get Net Time.
key Tab Return
wait_until 3 count_is 1 2 || fail "Tab Enter did not come back to Get Net Time"
# A fetch that never answers does not hold up the close.
expect_exit_within 1000 key Escape
