# The seconds shown turn with the PC clock's, from whatever phase the
# window opened at: both time fields sampled every 2 ms for 6 s, each
# change at most 30 ms after its second began (offset 0: the Internet time
# turns with the PC time, once the first fetch has shown it).
[ -x "$sampler" ] || fail "no field sampler given"
start_servers --offset 0
start_kelvor
window=$(find_window Kelvor) || fail "no window named Kelvor: $(cat "$work/kelvor.out")"
x "$sampler" "$window" 6000 30 "PC time:$(region $PC_FIELD):300" "Internet time:$(region $NET_FIELD):1000" \
  >"$work/lags" 2>&1
sampled=$?
sed "s/^/[$case_name] /" "$work/lags"
[ "$sampled" -eq 0 ] || fail "the seconds shown did not turn with the clock's"
expect_exit_within 1000 key Escape
