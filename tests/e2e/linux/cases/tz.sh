# With TZ set, the environment warning comes first: no main window and no
# fetch until it is dismissed with Return, then both.
start_servers --offset 0
start_kelvor TZ=Europe/Berlin
window=$(find_window "Kelvor Environment Check") || fail "no environment warning: $(cat "$work/kelvor.out")"
sleep 0.5
x xdotool search --name '^Kelvor$' >/dev/null && fail "the main window opened before the warning was dismissed"
[ "$(count 1)" -eq 0 ] || fail "a fetch ran before the warning was dismissed"
mkdir -p "$artifacts" && capture "$window" "$artifacts/kelvor-linux-tz-warning.png"
key Return
window=$(find_window Kelvor) || fail "no main window after the warning"
x xdotool search --onlyvisible --name '^Kelvor Environment Check$' >/dev/null && fail "the warning stayed open"
wait_until 5 adjust_enabled || fail "no network time after the warning"
expect_exit_within 1000 key Escape
