#!/usr/bin/env bash
# run_e2e.sh SCENARIO KELVOR FAKE_SNTP_SERVER CLOSE_WINDOW ARTIFACTS_DIR [FIELD_SAMPLER]
# The Linux program end to end: run as nobody with no capabilities, under
# Xvfb, in a network namespace of its own whose hosts file points the three
# time servers at fake ones on 127.0.0.1-3. Driven with xdotool; the window
# is read from screenshots, the fetches from the fake servers' request counts.
set -uo pipefail

scenario=$1 kelvor=$2 fake_server=$3 close_window=$4 artifacts=$5 sampler=${6:-}
SKIP=77

say() { echo "[$scenario] $*"; }
fail() {
  say "FAIL: $*"
  say "requests seen by the fake servers: $(count 1) $(count 2) $(count 3)"
  if [ -n "${kelvor_pid:-}" ]; then
    alive && say "kelvor is running" || say "kelvor has ended: $(cat "$work/kelvor.out" 2>/dev/null)"
  fi
  [ -n "${window:-}" ] && [ -d "$artifacts" ] && x import -window "$window" "$artifacts/failed-$scenario.png" 2>/dev/null
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root (network namespace, port 123, running kelvor as nobody)"
  exit $SKIP
fi
for tool in Xvfb xdotool xprop import convert ip setpriv; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages.txt lists its package)"
done

ns=kelvor-e2e-$$-$scenario
work=$(mktemp -d /tmp/kelvor-e2e.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "$ns" 2>/dev/null
  rm -rf "/etc/netns/$ns" "$work"
}
trap cleanup EXIT

if ! ip netns add "$ns" 2>"$work/netns.err"; then
  echo "SKIP: cannot create a network namespace: $(cat "$work/netns.err")"
  exit $SKIP
fi
ip -n "$ns" link set lo up || fail "lo up"
mkdir -p "/etc/netns/$ns"
cat > "/etc/netns/$ns/hosts" <<HOSTS
127.0.0.1 localhost
127.0.0.1 pool.ntp.org
127.0.0.2 time.cloudflare.com
127.0.0.3 time.nist.gov
HOSTS
# Background processes are started with ip netns exec itself (no shell
# function in between), so that $! is their own pid.
in_ns() { ip netns exec "$ns" "$@"; }

# The program runs from a copy that nobody can reach, with a home of its own.
chmod 755 "$work"
cp "$kelvor" "$work/kelvor"
mkdir -p "$work/home" && chown nobody:nogroup "$work/home"

# Fake servers: SERVER_ARGS_n for 127.0.0.n.
start_server() {
  local n=$1; shift
  ip netns exec "$ns" "$fake_server" "127.0.0.$n" 123 --count-file "$work/count$n" "$@" >"$work/server$n.out" 2>&1 &
  pids+=($!)
}
wait_servers() {
  local n tries
  for n in 1 2 3; do
    for tries in $(seq 100); do
      grep -q '^ready' "$work/server$n.out" 2>/dev/null && [ -s "$work/count$n" ] && break
      sleep 0.05
    done
    grep -q '^ready' "$work/server$n.out" || fail "fake server $n did not start: $(cat "$work/server$n.out")"
  done
}
count() { cat "$work/count$1" 2>/dev/null || echo 0; }

start_x() {
  # -noreset: a client that connects while Xvfb resets, after its last one
  # left, can wait forever.
  ip netns exec "$ns" Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
  pids+=($!)
  local tries
  for tries in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
  done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.out")"
  display=:$(head -n1 "$work/display")
}
x() { in_ns env DISPLAY="$display" "$@"; }

# kelvor as nobody, no capabilities at all (it could set the clock otherwise).
start_kelvor() {
  ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all \
    env -i DISPLAY="$display" HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" PATH=/usr/bin:/bin "$@" \
    "$work/kelvor" >"$work/kelvor.out" 2>&1 &
  kelvor_pid=$!
  pids+=($kelvor_pid)
  local tries
  for tries in $(seq 100); do
    [ "$(readlink "/proc/$kelvor_pid/exe" 2>/dev/null)" = "$work/kelvor" ] && break
    sleep 0.02
  done
  local uid cap
  uid=$(awk '/^Uid:/ {print $2}' "/proc/$kelvor_pid/status")
  cap=$(awk '/^CapBnd:/ {print $2}' "/proc/$kelvor_pid/status")
  [ "$uid" = "$(id -u nobody)" ] && [ "$cap" = 0000000000000000 ] || fail "kelvor runs with uid $uid, CapBnd $cap"
}
alive() { kill -0 "$kelvor_pid" 2>/dev/null; }

# The first window whose name is exactly NAME, within a few seconds.
find_window() {
  local name=$1 tries id
  for tries in $(seq 100); do
    id=$(x xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}
key() { x xdotool windowfocus --sync "$window" key --clearmodifiers "$@"; }

# Dialog units to pixels, as the program converts them (Windows' MulDiv).
if [ -e /usr/share/wine/fonts/sserife.fon ]; then base_x=6 base_y=13; else base_x=7 base_y=14; fi
px() { echo $(( ($1 * base_x + 2) / 4 )); }
py() { echo $(( ($1 * base_y + 4) / 8 )); }
# The inside of a control's rectangle (x y w h in dialog units), inset past its edges.
region() { echo "$(( $(px $3) - 6 ))x$(( $(py $4) - 6 ))+$(( $(px $1) + 3 ))+$(( $(py $2) + 3 ))"; }
GET_BUTTON="161 20 60 14" ADJUST_BUTTON="161 94 60 14"
NET_FIELD="45 21 92 12" PC_FIELD="45 95 92 12"

shot() { x import -window "$window" "$work/shot.png" || fail "screenshot"; }
# Pixels darker than a quarter: text in black; a disabled control's text is gray.
dark_pixels() {
  convert "$work/shot.png" -crop "$(region $1 $2 $3 $4)" +repage -colorspace gray -threshold 25% -negate \
    -format '%[fx:round(mean*w*h)]' info:
}
pixels_of() { convert "$work/shot.png" -crop "$(region $1 $2 $3 $4)" +repage rgb:- | md5sum; }
enabled() { [ "$(dark_pixels $1 $2 $3 $4)" -gt 0 ]; }

wait_until() {  # wait_until SECONDS COMMAND...
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 )); shift
  until "$@"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
adjust_enabled() { shot; enabled $ADJUST_BUTTON; }
get_enabled() { shot; enabled $GET_BUTTON; }
count_is() { [ "$(count $1)" -ge "$2" ]; }
# Fetch N has reached the answering tertiary and its result is shown.
fetch_done() { count_is 3 "$1" && adjust_enabled; }
# Why fetch N is not done: the tertiary not reached, still running, or over
# without a time (its answer came after the last poll).
not_done() {
  count_is 3 "$1" || { echo "the tertiary was not asked"; return; }
  shot
  if enabled $GET_BUTTON; then echo "the fetch ended without a time"; else echo "the fetch is still running"; fi
}

# Gone within LIMIT_MS of the key, with exit status 0.
expect_exit_within() {
  local limit_ms=$1 start end status
  start=$(date +%s%N)
  shift
  "$@"
  while alive; do
    [ $(( ($(date +%s%N) - start) / 1000000 )) -lt $(( limit_ms + 2000 )) ] || break
    sleep 0.01
  done
  end=$(date +%s%N)
  alive && fail "kelvor still running $(( (end - start) / 1000000 )) ms after $*"
  wait "$kelvor_pid"; status=$?
  say "closed $(( (end - start) / 1000000 )) ms after $*, exit status $status"
  [ $(( (end - start) / 1000000 )) -le "$limit_ms" ] || fail "close took longer than $limit_ms ms"
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/kelvor.out")"
}

start_x
case $scenario in
window)
  for n in 1 2 3; do start_server $n --offset 0; done
  wait_servers
  start_kelvor
  window=$(find_window Kelvor) || fail "no window named Kelvor: $(cat "$work/kelvor.out")"
  width=$(px 238) height=$(py 140)
  placed() {
    geometry=$(x xdotool getwindowgeometry "$window")
    echo "$geometry" | grep -q "Position: 0,0 " && echo "$geometry" | grep -q "Geometry: ${width}x${height}\$"
  }
  wait_until 2 placed || fail "not at the top-left with a client area of ${width}x${height}: $geometry"
  say "$(echo $geometry)"
  hints=$(x xprop -id "$window" WM_NORMAL_HINTS _MOTIF_WM_HINTS)
  echo "$hints" | grep -q "minimum size: $width by $height" || fail "no fixed minimum size: $hints"
  echo "$hints" | grep -q "maximum size: $width by $height" || fail "no fixed maximum size: $hints"
  # functions move+close only, decorations border+title+menu: no minimise, maximise or resize
  echo "$hints" | grep -q "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a" || fail "frame hints: $hints"

  wait_until 5 adjust_enabled || fail "Adjust PC Time never became enabled (no network time shown)"
  [ "$(count 1)" -eq 1 ] || fail "expected one request to the primary, saw $(count 1)"
  # Offset 0: the Internet time runs equal to the PC time, text for text.
  shown_equal() {
    shot
    [ "$(dark_pixels $NET_FIELD)" -gt 20 ] && [ "$(pixels_of $NET_FIELD)" = "$(pixels_of $PC_FIELD)" ]
  }
  wait_until 3 shown_equal || fail "the Internet time field does not show the PC's time"
  mkdir -p "$artifacts" && cp "$work/shot.png" "$artifacts/kelvor-linux.png"
  enabled $GET_BUTTON || fail "Get Net Time not enabled after the fetch"
  first=$(pixels_of $PC_FIELD)
  ticked() { shot; [ "$(pixels_of $PC_FIELD)" != "$first" ]; }
  wait_until 3 ticked || fail "the PC time field does not tick"
  expect_exit_within 1000 key Escape
  ;;
keys)
  # Each fetch takes about a second: two silent servers, then one that answers.
  start_server 1 --silent; start_server 2 --silent; start_server 3 --offset 0
  wait_servers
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
  # One Tab reaches Adjust PC Time: Enter presses it, which as nobody cannot
  # set the clock, so nothing happens and the window stays.
  key Tab Return
  sleep 1.5
  alive || fail "Enter on Adjust PC Time closed the window"
  [ "$(count 1)" -eq 3 ] || fail "Enter on Adjust PC Time started a fetch"
  adjust_enabled || fail "Adjust PC Time disabled after a failed adjust"
  expect_exit_within 1000 key Escape
  ;;
background)
  # The user moves to another program's window during a fetch: the fetch
  # ends without taking the keyboard from it, and back in Kelvor the keys act
  # as after any fetch. Each fetch takes about a second.
  start_server 1 --silent; start_server 2 --silent; start_server 3 --offset 0
  wait_servers
  start_kelvor
  window=$(find_window Kelvor) || fail "no window named Kelvor"
  wait_until 5 fetch_done 1 || fail "the first fetch did not end: $(not_done 1)"
  x xmessage -title Elsewhere -geometry +600+400 "another program" >/dev/null 2>&1 &
  pids+=($!)
  other=$(find_window Elsewhere) || fail "no window of another program"
  key alt+g
  x xdotool windowfocus --sync "$other" || fail "the other window did not take the keyboard"
  wait_until 5 fetch_done 2 || fail "the fetch from the background did not end: $(not_done 2)"
  [ "$(count 1)" -eq 2 ] || fail "expected two fetches, the primary saw $(count 1)"
  [ "$(x xdotool getwindowfocus)" = "$other" ] || fail "the end of the fetch took the keyboard from the other window"
  # Back in Kelvor: the focus is on Get Net Time, so Tab, Tab comes back to
  # it past Adjust PC Time, and Enter there fetches.
  key Tab Tab Return
  wait_until 3 count_is 1 3 || fail "Tab Tab Enter after the return did not reach Get Net Time"
  wait_until 5 fetch_done 3 || fail "the third fetch did not end: $(not_done 3)"
  # Away from Adjust PC Time and back: it has the focus again, so Enter
  # presses it (the clock cannot be set as nobody) and no fetch starts.
  key Tab
  x xdotool windowfocus --sync "$other" || fail "the other window did not take the keyboard"
  key Return
  sleep 1.5
  [ "$(count 1)" -eq 3 ] || fail "the return did not give the focus back to Adjust PC Time: a fetch started"
  expect_exit_within 1000 key Escape
  ;;
silent)
  for n in 1 2 3; do start_server $n --silent; done
  wait_servers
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
  ;;
close-box)
  for n in 1 2 3; do start_server $n --silent; done
  wait_servers
  start_kelvor
  window=$(find_window Kelvor) || fail "no window named Kelvor"
  expect_exit_within 1000 x "$close_window" "$window"
  ;;
tz)
  for n in 1 2 3; do start_server $n --offset 0; done
  wait_servers
  start_kelvor TZ=Europe/Berlin
  window=$(find_window "Kelvor Environment Check") || fail "no environment warning: $(cat "$work/kelvor.out")"
  sleep 0.5
  x xdotool search --name '^Kelvor$' >/dev/null && fail "the main window opened before the warning was dismissed"
  [ "$(count 1)" -eq 0 ] || fail "a fetch ran before the warning was dismissed"
  mkdir -p "$artifacts" && x import -window "$window" "$artifacts/kelvor-linux-tz-warning.png"
  key Return
  window=$(find_window Kelvor) || fail "no main window after the warning"
  x xdotool search --onlyvisible --name '^Kelvor Environment Check$' >/dev/null && fail "the warning stayed open"
  wait_until 5 adjust_enabled || fail "no network time after the warning"
  expect_exit_within 1000 key Escape
  ;;
seconds)
  # The seconds shown turn with the PC clock's, from whatever phase the
  # window opened at: both time fields sampled every 2 ms for 6 s, each
  # change at most 30 ms after its second began (offset 0: the Internet time
  # turns with the PC time, once the first fetch has shown it).
  [ -x "$sampler" ] || fail "no field sampler given"
  for n in 1 2 3; do start_server $n --offset 0; done
  wait_servers
  start_kelvor
  window=$(find_window Kelvor) || fail "no window named Kelvor: $(cat "$work/kelvor.out")"
  x "$sampler" "$window" 6000 30 "PC time:$(region $PC_FIELD):300" "Internet time:$(region $NET_FIELD):1000" \
    >"$work/lags" 2>&1
  sampled=$?
  sed "s/^/[$scenario] /" "$work/lags"
  [ "$sampled" -eq 0 ] || fail "the seconds shown did not turn with the clock's"
  expect_exit_within 1000 key Escape
  ;;
*)
  fail "unknown scenario"
  ;;
esac
say "passed"
