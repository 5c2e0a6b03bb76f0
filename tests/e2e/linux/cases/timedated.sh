# timedated.sh ROW: Adjust PC Time for a desktop user, as nobody, through
# Debian's own systemd-timedated on a private system bus, one row of the
# table below (tests/timedated/bus_lib.sh makes the bus, timedated and
# polkit's stand-in). timedated runs without CAP_SYS_TIME and sets a clock
# that it shares with kelvor alone (the settable clock's shared mode), whose
# own setting the stand-in clock refuses, as the kernel refuses it without
# the right. The fake primary is 5.4 s ahead of the real clock.
row=$1

# row           what follows the press; the line on standard error
# grant         stepped
# delay         stepped, polkit answering after 3 s: meanwhile the seconds
#               turn and Get Net Time starts nothing
# deny          refused
# no-agent      refused
# no-polkit     refused
# sync-active   refused
# no-timedated  refused
# failing       refused
# no-bus        refused
# hang          the call's limit passes (SYSTEMD_BUS_TIMEOUT, shortened):
#               the servers are asked again
# esc           Esc while polkit has not answered ends the program
# close-box     so does the window manager's close
not_set="kelvor: the clock was not set:"
case $row in
  grant | delay) bus_case=$row outcome=stepped ;;
  deny | no-polkit) bus_case=$row outcome=refused line="$not_set the change was not authorised (org.freedesktop.DBus.Error.AccessDenied)" ;;
  no-agent) bus_case=$row outcome=refused
    line="$not_set no polkit agent is running to ask for the administrator's password (org.freedesktop.DBus.Error.InteractiveAuthorizationRequired)" ;;
  sync-active) bus_case=$row outcome=refused
    line="$not_set automatic time synchronisation is on; timedatectl set-ntp false turns it off (org.freedesktop.timedate1.AutomaticTimeSyncEnabled)" ;;
  no-timedated) bus_case=$row outcome=refused line="$not_set systemd-timedated is not available (org.freedesktop.DBus.Error.ServiceUnknown)" ;;
  failing) bus_case=failing-timedated outcome=refused
    line="$not_set systemd-timedated is not available (org.freedesktop.DBus.Error.Spawn.ChildExited)" ;;
  no-bus) bus_case=$row outcome=refused line="$not_set no system bus to reach systemd-timedated (No such file or directory)" ;;
  hang) bus_case=hang outcome=timed-out
    line="kelvor: no answer from systemd-timedated in time (org.freedesktop.DBus.Error.NoReply: Method call timed out); it may still set the clock: asking the time servers again" ;;
  esc | close-box) bus_case=hang outcome=closed ;;
  *) fail "no row $row" ;;
esac
lead=5.4

source "$here/../../timedated/bus_lib.sh"
bus_settable_clock=$settable_clock bus_rtc_guard=$rtc_guard
bus_world_start "$ns" "$work" "$bus_case" 2>"$work/bus.err" || fail "the bus did not start: $(cat "$work/bus.err")"
kelvor_env=(DBUS_SYSTEM_BUS_ADDRESS="$bus_address" LD_PRELOAD="$bus_clock_preload" KELVOR_CLOCK_SHARED="$bus_clock")
[ "$row" = hang ] && kelvor_env+=(SYSTEMD_BUS_TIMEOUT=3s)
clock_lead_ms() { awk -v ns="$(bus_clock_lead_ns "$bus_clock")" 'BEGIN { printf "%.3f", ns / 1e6 }'; }
unchanged() { [ "$(bus_clock_lead_ns "$bus_clock")" = 0 ] && [ ! -s "$bus_clock_log" ]; }
said() { grep -qxF "$line" "$work/kelvor.out"; }
answered_again() { count_is 1 2 && adjust_enabled; }

# The window once the primary has answered: LEAD seconds ahead of the clock.
open_window() {
  start_server 1 --offset "$1"; start_server 2 --silent; start_server 3 --silent
  wait_servers
  start_kelvor
  window=$(find_window Kelvor) || fail "no window named Kelvor: $(cat "$work/kelvor.out")"
  wait_until 5 adjust_enabled || fail "no network time shown"
}

if [ "$outcome" = stepped ]; then
  # What "clocks match!" looks like, from a server that agrees with the PC.
  open_window 0
  match=$(pixels_of $OFFSET_FIELD)
  expect_exit_within 1000 key Escape
  for pid in "${pids[@]}"; do
    [ "$pid" = "$xvfb_pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  done
  pids=("$xvfb_pid")
  rm -f "$work"/count? "$work"/server?.out
fi
open_window "$lead"
behind=$(pixels_of $OFFSET_FIELD)
pressed_at=$(date +%s%N)
key alt+a

case $outcome in
stepped)
  if [ "$row" = delay ]; then
    # While polkit waits, the window's loop runs: Get Net Time, by its
    # mnemonic and by a click, starts nothing (the fetches are counted
    # below), and the seconds shown turn. Only what was seen before
    # timedated set the clock counts, as kelvor was still waiting then.
    key alt+g
    x xdotool mousemove --window "$window" "$(px 191)" "$(py 27)" click 1
    unchanged || fail "timedated answered before Get Net Time was pressed"
    seen=()
    while unchanged; do
      shot
      shown=$(pixels_of $PC_FIELD)
      unchanged && seen+=("$shown")
      sleep 0.2
    done
    turns=$(printf '%s\n' "${seen[@]}" | sort -u | wc -l)
    say "while polkit waited: Get Net Time pressed twice, the PC time seen ${#seen[@]} times, $turns different"
    [ "$turns" -ge 2 ] || fail "the PC time did not turn while polkit was asked (${#seen[@]} screenshots)"
  fi
  wait_until 10 test -s "$bus_clock_log" || fail "timedated did not set the clock: $(cat "$work/kelvor.out")"
  waited_ms=$(( ($(date +%s%N) - pressed_at) / 1000000 ))
  wait_until 5 answered_again || fail "no fetch after the clock was set ($(count 1) requests)"
  [ "$(wc -l <"$bus_clock_log")" -eq 1 ] || fail "timedated set the clock $(wc -l <"$bus_clock_log") times"
  error_us=$(awk -v s="$(bus_clock_lead_ns "$bus_clock")" -v l="$lead" 'BEGIN { printf "%.0f", (s - l * 1e9) / 1e3 }')
  say "timedated stepped the clock by $(clock_lead_ms) ms, $waited_ms ms after the press: $error_us us off the server's"
  # As for the direct set (adjust.sh): about a millisecond here, while the
  # bound leaves room for a wake-up that a loaded machine delays; the
  # benchmark measures the error. An absolute step would lose the seconds
  # that polkit took.
  [ "${error_us#-}" -le 30000 ] || fail "the clock is $error_us us off the server's after Adjust through timedated"
  shot
  [ "$(pixels_of $OFFSET_FIELD)" = "$match" ] || fail "the fetch after Adjust does not read \"clocks match!\""
  sleep 1
  [ "$(count 1)" -eq 2 ] || fail "expected two fetches, the primary saw $(count 1)"
  [ -s "$bus_rtc_log" ] || fail "timedated did not try the hardware clock, or the guard did not see it"
  timedated=$(bus_timedated_pid "$work")
  [ -n "$timedated" ] || fail "timedated is not running"
  bounding=$(awk '/^CapBnd:/ { print $2 }' "/proc/$timedated/status")
  (( (16#$bounding >> 25) & 1 )) && fail "timedated runs with CAP_SYS_TIME (CapBnd $bounding)"
  [ ! -s "$work/kelvor.out" ] || fail "kelvor said: $(cat "$work/kelvor.out")"
  expect_exit_within 1000 key Escape
  ;;
refused)
  wait_until 5 said || fail "expected on standard error: $line; kelvor said: $(cat "$work/kelvor.out")"
  # As a refused direct setting: nothing changes, nothing more follows.
  sleep 1
  alive || fail "the refusal closed the window"
  [ "$(grep -c . "$work/kelvor.out")" -eq 1 ] || fail "more than the one line: $(cat "$work/kelvor.out")"
  unchanged || fail "the clock moved by $(clock_lead_ms) ms"
  [ "$(count 1)" -eq 1 ] || fail "the refusal started a fetch"
  adjust_enabled || fail "Adjust PC Time disabled after a refusal"
  [ "$(pixels_of $OFFSET_FIELD)" = "$behind" ] || fail "the offset changed after a refusal"
  expect_exit_within 1000 key Escape
  ;;
timed-out)
  wait_until 10 said || fail "expected on standard error: $line; kelvor said: $(cat "$work/kelvor.out")"
  # The clock may have been set late: the servers are asked again, and the
  # window shows what they say, here that it was not.
  wait_until 5 answered_again || fail "no fetch after the call timed out ($(count 1) requests)"
  unchanged || fail "the clock moved by $(clock_lead_ms) ms"
  [ "$(pixels_of $OFFSET_FIELD)" = "$behind" ] || fail "the fetch after the time-out does not read as before"
  expect_exit_within 1000 key Escape
  ;;
closed)
  sleep 0.5
  if [ "$row" = esc ]; then
    expect_exit_within 1000 key Escape
  else
    expect_exit_within 1000 x "$close_window" "$window"
  fi
  [ "$(count 1)" -eq 1 ] || fail "closing started a fetch"
  ;;
esac

# Nothing of the bus is left: the bus, timedated, the stand-ins.
bus_world_stop "$work" 2>"$work/bus.err" || fail "left running: $(cat "$work/bus.err")"
