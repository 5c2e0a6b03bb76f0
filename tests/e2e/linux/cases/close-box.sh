# The window manager's close (WM_DELETE_WINDOW) ends the program at once,
# during a fetch that never answers.
start_servers --silent
start_kelvor
window=$(find_window Kelvor) || fail "no window named Kelvor"
expect_exit_within 1000 x "$close_window" "$window"
