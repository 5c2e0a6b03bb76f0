# Adjust PC Time sets the clock to the network time it measured. The real
# setting path runs (SetSystemTime, clock_settime) in a process whose
# realtime clock is its own (the settable clock, LD_PRELOAD), which logs
# the process's lead over the real clock at each setting; nothing here can
# set the machine's clock. TZ is a zone away from UTC, so that calendar
# fields read as local time would set the clock hours off.
use_settable_clock
# A run: a fake server LEAD seconds ahead on an even path of RTT ms, the
# other two silent; the warning about TZ is dismissed with Return.
open_window() {
  local lead=$1 rtt=$2 pid
  # The X server stays; the fake servers and the program go.
  for pid in "${pids[@]}"; do
    [ "$pid" = "$xvfb_pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  done
  pids=("$xvfb_pid")
  rm -f "$work"/count? "$work"/server?.out "$clock_log"
  start_server 1 --offset "$lead" --delay "$((rtt / 2))" --return "$((rtt / 2))"
  start_server 2 --silent; start_server 3 --silent
  wait_servers
  start_kelvor TZ=Asia/Kathmandu LD_PRELOAD="$work/settable_clock.so" KELVOR_CLOCK_LOG="$clock_log"
  window=$(find_window "Kelvor Environment Check") || fail "no environment warning: $(cat "$work/kelvor.out")"
  key Return
  window=$(find_window Kelvor) || fail "no main window after the warning"
  wait_until 5 adjust_enabled || fail "lead $lead, rtt $rtt: no network time shown"
}
# What "clocks match!" looks like, from a server that agrees with the PC.
open_window 0 0
match=$(pixels_of $OFFSET_FIELD)
[ "$(dark_pixels $OFFSET_FIELD)" -gt 20 ] || fail "no offset sentence shown"
expect_exit_within 1000 key Escape
say "server ahead by (s) | round trip (ms) | stepped by (s) | PC clock error after Adjust (ms)"
worst=0
for rtt in 0 60; do
  for lead in 5.4 -2.45 7.51 0.52 -0.48; do
    open_window "$lead" "$rtt"
    key alt+a
    wait_until 3 test -s "$clock_log" || fail "lead $lead, rtt $rtt: Adjust PC Time did not set the clock"
    answered_again() { count_is 1 2 && adjust_enabled; }
    wait_until 5 answered_again || fail "lead $lead, rtt $rtt: no fetch after the clock was set ($(count 1) requests)"
    [ "$(wc -l <"$clock_log")" -eq 1 ] || fail "the clock was set $(wc -l <"$clock_log") times"
    stepped_ns=$(cat "$clock_log")
    error_us=$(awk -v s="$stepped_ns" -v l="$lead" 'BEGIN { printf "%.0f", (s - l * 1e9) / 1e3 }')
    say "$(printf '%19s | %15s | %14.4f | %+.3f' "$lead" "$rtt" "$(awk -v s="$stepped_ns" 'BEGIN { print s / 1e9 }')" \
      "$(awk -v e="$error_us" 'BEGIN { print e / 1e3 }')")"
    [ "${error_us#-}" -gt "$worst" ] && worst=${error_us#-}
    [ "${error_us#-}" -le 30000 ] || fail "lead $lead, rtt $rtt: the clock is $error_us us off the server's after Adjust"
    shot
    [ "$(pixels_of $OFFSET_FIELD)" = "$match" ] || fail "lead $lead, rtt $rtt: the fetch after Adjust does not read \"clocks match!\""
    expect_exit_within 1000 key Escape
  done
done
say "worst error after Adjust: $(awk -v e="$worst" 'BEGIN { printf "%.3f", e / 1e3 }') ms"
