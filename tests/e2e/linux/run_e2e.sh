#!/usr/bin/env bash
# run_e2e.sh SCENARIO KELVOR FAKE_SNTP_SERVER CLOSE_WINDOW ARTIFACTS_DIR [FIELD_SAMPLER [SETTABLE_CLOCK]]
# The Linux program end to end: run as nobody with no capabilities, under
# Xvfb, in a network namespace of its own whose hosts file points the three
# time servers at fake ones on 127.0.0.1-3. Driven with xdotool; the window
# is read from screenshots, the fetches from the fake servers' request counts.
set -uo pipefail

scenario=$1 kelvor=$2 fake_server=$3 close_window=$4 artifacts=$5 sampler=${6:-} settable_clock=${7:-}
SKIP=77

say() { echo "[$scenario] $*"; }
# The requests fake server N (127.0.0.N) has counted.
count() { cat "$work/count$1" 2>/dev/null || echo 0; }
source "$(dirname "$0")/e2e_lib.sh"
fail() {
  say "FAIL: $*"
  if [ -n "${servers_started:-}" ]; then
    say "requests seen by the fake servers: $(count 1) $(count 2) $(count 3)"
  else
    say "no fake server had started"
  fi
  if [ -n "${kelvor_pid:-}" ]; then
    alive && say "kelvor is running" || say "kelvor has ended: $(cat "$work/kelvor.out" 2>/dev/null)"
  fi
  [ -n "${window:-}" ] && [ -d "$artifacts" ] && capture "$window" "$artifacts/failed-$scenario.png" 2>/dev/null
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root (network namespace, port 123, running kelvor as nobody)"
  exit $SKIP
fi
for tool in Xvfb xdotool xprop xrdb import convert ip setpriv setsid timeout flock; do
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
trap 'say "ended by SIGTERM"; exit 143' TERM
trap 'say "ended by SIGINT"; exit 130' INT
trap 'say "ended by SIGHUP"; exit 129' HUP
# And after a SIGKILL, which no trap sees.
netns_guard "$ns" "$work"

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
  servers_started=1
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
start_x() {
  start_xvfb "$ns" "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.out")"
  pids+=("$xvfb_pid")
}
x() { in_ns env DISPLAY="$display" "$@"; }

# kelvor as nobody, no capabilities at all (it could set the clock otherwise),
# under the command in tracer, if any, whose pid then stands for it.
tracer=()
start_kelvor() {
  ip netns exec "$ns" "${tracer[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all \
    env -i DISPLAY="$display" HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" PATH=/usr/bin:/bin "$@" \
    "$work/kelvor" >"$work/kelvor.out" 2>&1 &
  kelvor_pid=$!
  pids+=($kelvor_pid)
  local tries program=$kelvor_pid
  for tries in $(seq 100); do
    [ ${#tracer[@]} -eq 0 ] || program=$(pgrep -P "$kelvor_pid" | head -n1)
    [ -n "$program" ] && [ "$(readlink "/proc/$program/exe" 2>/dev/null)" = "$work/kelvor" ] && break
    sleep 0.02
  done
  local uid cap
  uid=$(awk '/^Uid:/ {print $2}' "/proc/$program/status")
  cap=$(awk '/^CapBnd:/ {print $2}' "/proc/$program/status")
  [ "$uid" = "$(id -u nobody)" ] && [ "$cap" = 0000000000000000 ] || fail "kelvor runs with uid $uid, CapBnd $cap"
}
alive() { kill -0 "$kelvor_pid" 2>/dev/null; }
# Two silent servers and an answering tertiary, so that each fetch takes
# about a second; the program (with the environment given) and its window,
# once the first fetch has ended.
open_after_first_fetch() {
  start_server 1 --silent; start_server 2 --silent; start_server 3 --offset 0
  wait_servers
  start_kelvor "$@"
  window=$(find_window Kelvor) || fail "no window named Kelvor"
  wait_until 5 fetch_done 1 || fail "the first fetch did not end: $(not_done 1)"
}
# The settable clock, for start_kelvor with LD_PRELOAD="$work/settable_clock.so"
# KELVOR_CLOCK_LOG="$clock_log": a realtime clock of the program's own, which
# logs each setting as a line in $clock_log.
use_settable_clock() {
  [ -f "$settable_clock" ] || fail "no settable clock given"
  cp "$settable_clock" "$work/settable_clock.so" && chmod 644 "$work/settable_clock.so"
  clock_log=$work/home/clock.log
}
# The calls that set the clock, traced for start_kelvor: as nobody the
# kernel refuses each (EPERM), so that a press of Adjust PC Time shows as
# one refused call, and nothing else follows it.
trace_clock_sets() {
  command -v strace >/dev/null || fail "strace is missing (scripts/packages.txt lists it)"
  clock_trace=$work/clock.trace
  tracer=(strace -f -qq --seccomp-bpf -o "$clock_trace" -e trace=clock_settime,settimeofday)
}
clock_calls() { grep -E '^[0-9]+ +(clock_settime|settimeofday)\(' "$clock_trace" 2>/dev/null; }
# Adjust PC Time pressed N times so far: N calls, each refused.
pressed() {
  local calls refused
  calls=$(clock_calls | wc -l) refused=$(clock_calls | grep -cE '\) += -1 EPERM ')
  [ "$calls" -eq "$1" ] && [ "$refused" -eq "$1" ]
}
# Why not: the calls seen.
presses_seen() { echo "calls that set the clock: $(clock_calls | wc -l)"; clock_calls; }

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
NET_FIELD="45 21 92 12" PC_FIELD="45 95 92 12" OFFSET_FIELD="45 114 92 12"

shot() { capture "$window" "$work/shot.png" 2>"$work/shot.err" || fail "screenshot: $(cat "$work/shot.err")"; }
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

# The window at a desktop font resolution: Xft.dpi in the X resources,
# which the program reads as it starts.
set_dpi() { echo "Xft.dpi: $1" | x xrdb -nocpp -merge || fail "xrdb"; }
# SIZE WANT: within 3% and a pixel of WANT. The height steps by 140/8 pixels
# per pixel of font height, so no font lands closer than about that.
near() { [ $(( ($1 - $2) * ($1 - $2) * 10000 )) -le $(( (3 * $2 + 100) * (3 * $2 + 100) )) ]; }
size_of() { x xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: //p'; }
# A control's rectangle (dialog units) in a window of WIDTHxHEIGHT pixels,
# proportionally, inset by INSET pixels.
scaled_region() {
  local wx=$1 wy=$2 ww=$3 wh=$4 inset=$5
  local x0=$(( wx * win_w / 238 + inset )) y0=$(( wy * win_h / 140 + inset ))
  local x1=$(( (wx + ww) * win_w / 238 - inset )) y1=$(( (wy + wh) * win_h / 140 - inset ))
  echo "$(( x1 - x0 ))x$(( y1 - y0 ))+$x0+$y0"
}
# The box round the dark pixels (the text) inside a region: W H X Y, or
# nothing when there are none.
ink() {
  convert "$work/shot.png" -crop "$1" +repage -colorspace gray -threshold 25% -negate \
    -format '%[fx:mean>0?1:0] %@' info: | awk '$1 == 1 { split($2, a, /[x+]/); print a[1], a[2], a[3], a[4] }'
}
# The text of a control reads whole: there is some, it keeps a margin to
# the inside of the control on every side (clipped text runs to an edge),
# and it stands as high as the font's em asks (the font did scale).
text_whole() {
  local name=$1 region box inner_w inner_h w h x0 y0
  region=$(scaled_region $2 $3 $4 $5 2)
  box=$(ink "$region")
  [ -n "$box" ] || fail "$name: no text in $region"
  read -r w h x0 y0 <<<"$box"
  inner_w=${region%%x*} inner_h=${region#*x}; inner_h=${inner_h%%+*}
  say "$name: text ${w}x${h} at +$x0+$y0 in ${inner_w}x${inner_h}"
  [ "$x0" -ge 1 ] && [ "$y0" -ge 1 ] && [ $(( x0 + w )) -lt "$inner_w" ] && [ $(( y0 + h )) -lt "$inner_h" ] ||
    fail "$name: the text runs to the edge of its control (clipped): ${w}x${h}+$x0+$y0 in ${inner_w}x${inner_h}"
  # From the top of "l" or a capital to the foot of "p": about an em.
  [ $(( h * 72 * 10 )) -ge $(( 8 * dpi * 7 )) ] && [ $(( h * 72 * 10 )) -le $(( 8 * dpi * 14 )) ] ||
    fail "$name: text $h pixels high for an em of 8 points at $dpi dpi"
}

start_x
case $scenario in
dpi-*)
  dpi=${scenario#dpi-}
  for n in 1 2 3; do start_server $n --offset 0; done
  wait_servers
  # The warning box at 96 dpi, for its size at this one.
  set_dpi 96
  start_kelvor TZ=Europe/Berlin
  window=$(find_window "Kelvor Environment Check") || fail "no environment warning at 96 dpi"
  box96=$(size_of "$window")
  key Return
  window=$(find_window Kelvor) || fail "no main window after the warning at 96 dpi"
  expect_exit_within 1000 key Escape
  set_dpi "$dpi"
  start_kelvor TZ=Europe/Berlin
  window=$(find_window "Kelvor Environment Check") || fail "no environment warning at $dpi dpi"
  box=$(size_of "$window")
  mkdir -p "$artifacts" && capture "$window" "$artifacts/kelvor-linux-tz-warning-${dpi}dpi.png"
  say "warning box ${box} at $dpi dpi, ${box96} at 96"
  near "${box%x*}" $(( ${box96%x*} * dpi / 96 )) && near "${box#*x}" $(( ${box96#*x} * dpi / 96 )) ||
    fail "warning box $box at $dpi dpi is not $dpi/96 of $box96"
  key Return
  window=$(find_window Kelvor) || fail "no main window after the warning"
  read -r win_w win_h <<<"$(size_of "$window" | tr x ' ')"
  want_w=$(( (357 * dpi + 48) / 96 )) want_h=$(( (228 * dpi + 48) / 96 ))
  say "window ${win_w}x${win_h} at $dpi dpi, ${want_w}x${want_h} wanted"
  near "$win_w" "$want_w" && near "$win_h" "$want_h" || fail "window ${win_w}x${win_h} is not $dpi/96 of 357x228"
  # The buttons' state is read from their place in this window's size.
  region() { scaled_region "$1" "$2" "$3" "$4" 3; }
  hints=$(x xprop -id "$window" WM_NORMAL_HINTS)
  echo "$hints" | grep -q "maximum size: $win_w by $win_h" || fail "not fixed at its size: $hints"
  # After a fetch every field holds its text; the time fields tick, so the
  # Internet one is read once it shows the time.
  wait_until 5 adjust_enabled || fail "no network time shown"
  shown_time() { shot; [ "$(ink "$(scaled_region 45 21 92 12 2)" | cut -d' ' -f1)" -gt "$(( dpi / 3 ))" ]; }
  wait_until 3 shown_time || fail "the Internet time field shows no time"
  mkdir -p "$artifacts" && cp "$work/shot.png" "$artifacts/kelvor-linux-${dpi}dpi.png"
  text_whole "Internet time" 45 21 92 12
  text_whole "server" 44 41 93 12
  text_whole "PC time" 45 95 92 12
  text_whole "offset" 45 114 92 12
  text_whole "Get Net Time" 161 20 60 14
  text_whole "Adjust PC Time" 161 94 60 14
  text_whole "label Server:" 8 41 30 12
  text_whole "label Offset:" 9 114 26 12
  expect_exit_within 1000 key Escape
  ;;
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
  # The class in WM_CLASS is the menu entry's StartupWMClass, so that a dock
  # shows the entry's icon for the window.
  wm_class=$(x xprop -id "$window" -notype WM_CLASS)
  entry_class=$(sed -n 's/^StartupWMClass=//p' "${KELVOR_DESKTOP_ENTRY:?the menu entry to check against}")
  echo "$wm_class" | grep -q ", \"$entry_class\"\$" || fail "WM_CLASS $wm_class, but the entry's StartupWMClass is '$entry_class'"
  # _NET_WM_ICON: 16, 32 and 48 pixels square, each image pixel for pixel the
  # PNG of its size (ARGB cardinals against the PNG's RGBA bytes).
  x xprop -id "$window" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= *//' | tr -d ' ' | tr ',' '\n' >"$work/icon" ||
    fail "no _NET_WM_ICON"
  sizes=""
  offset=1
  while [ "$offset" -le "$(wc -l <"$work/icon")" ]; do
    w=$(sed -n "${offset}p" "$work/icon") h=$(sed -n "$((offset + 1))p" "$work/icon")
    [ "$w" -gt 0 ] && [ "$w" = "$h" ] || fail "_NET_WM_ICON image of ${w}x${h}"
    sizes="$sizes ${w}x$h"
    png=${KELVOR_ICON_PNG:?the icon PNGs to check against, @ for the size}
    png=${png//@/$w}
    convert "$png" -depth 8 rgba:- | od -An -v -tu1 -w4 |
      awk '{ printf "%.0f\n", $4 * 16777216 + $1 * 65536 + $2 * 256 + $3 }' >"$work/want"
    sed -n "$((offset + 2)),$((offset + 1 + w * h))p" "$work/icon" | cmp -s - "$work/want" ||
      fail "the ${w}x$h _NET_WM_ICON image is not $png"
    offset=$((offset + 2 + w * h))
  done
  [ "$sizes" = " 16x16 32x32 48x48" ] || fail "_NET_WM_ICON sizes:$sizes, expected 16x16 32x32 48x48"
  say "WM_CLASS ${wm_class#*= }; _NET_WM_ICON$sizes"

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
  sleep 1.5
  alive || fail "Enter on Adjust PC Time closed the window"
  wait_until 3 pressed 1 || fail "Enter on Adjust PC Time did not press it: $(presses_seen)"
  [ "$(count 1)" -eq 3 ] || fail "Enter on Adjust PC Time started a fetch"
  adjust_enabled || fail "Adjust PC Time disabled after a failed adjust"
  expect_exit_within 1000 key Escape
  ;;
return)
  # Return presses the default push button, or closes the window when there
  # is none. Each fetch takes about a second: two silent servers, then one
  # that answers.
  trace_clock_sets
  open_after_first_fetch
  # No window manager gave the window the keyboard when it opened, so the
  # first fetch ended in the background. Given the keyboard, the dialog puts
  # the focus on Get Net Time as the default: Return asks again.
  key Return
  wait_until 3 count_is 1 2 || fail "Return after a first fetch that ended in the background started no fetch"
  alive || fail "Return after a first fetch that ended in the background closed the window"
  wait_until 5 fetch_done 2 || fail "the fetch that Return started did not end: $(not_done 2)"
  # After a fetch the focus is back on Get Net Time, the default: Return
  # asks again, and the window stays.
  key Return
  wait_until 3 count_is 1 3 || fail "Return after a fetch started no fetch"
  alive || fail "Return after a fetch closed the window"
  wait_until 5 fetch_done 3 || fail "the fetch that Return started did not end: $(not_done 3)"
  pressed 0 || fail "Adjust PC Time pressed before Return reached it: $(presses_seen)"
  # Tab makes Adjust PC Time the default: Return presses it, which as nobody
  # cannot set the clock, so nothing follows and the window stays.
  key Tab Return
  sleep 1.5
  alive || fail "Return on Adjust PC Time closed the window"
  wait_until 3 pressed 1 || fail "Return on Adjust PC Time did not press it: $(presses_seen)"
  [ "$(count 1)" -eq 3 ] || fail "Return on Adjust PC Time started a fetch"
  adjust_enabled || fail "Adjust PC Time disabled after a failed adjust"
  # Shift+Tab makes Get Net Time the default again.
  key shift+Tab Return
  wait_until 3 count_is 1 4 || fail "Shift+Tab Return did not reach Get Net Time"
  wait_until 5 fetch_done 4 || fail "the fetch that Shift+Tab Return started did not end: $(not_done 4)"
  # During a fetch that Alt+G starts from Adjust PC Time, the default until
  # then, there is none: Return closes the window before the fetch can reach
  # the tertiary.
  key Tab
  expect_exit_within 1000 key alt+g Return
  [ "$(count 1)" -eq 5 ] || fail "Alt+G started no fetch before Return"
  [ "$(count 3)" -eq 4 ] || fail "the window closed only after the fetch"
  pressed 1 || fail "Return with no default pressed Adjust PC Time: $(presses_seen)"
  ;;
background)
  # The user moves to another program's window during a fetch: the fetch
  # ends without taking the keyboard from it, and back in Kelvor the keys act
  # as after any fetch. Each fetch takes about a second.
  trace_clock_sets
  open_after_first_fetch
  x xmessage -title Elsewhere -geometry +600+400 "another program" >/dev/null 2>&1 &
  pids+=($!)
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
  ;;
arrows)
  # The arrow keys move the focus the dialog manager's way within the group
  # of the two buttons and the Server field, round, and Return presses the
  # button that shows the focus, or closes the window when none does. The
  # clock is the process's own (the settable clock), so that a press of
  # Adjust PC Time shows as a line in its log, and a fetch follows it. Each
  # fetch takes about a second.
  use_settable_clock
  adjusts() { [ "$(cat "$clock_log" 2>/dev/null | wc -l)" -eq "$1" ]; }
  open_after_first_fetch LD_PRELOAD="$work/settable_clock.so" KELVOR_CLOCK_LOG="$clock_log"
  # Down from Get Net Time: Adjust PC Time, the default.
  key Down Return
  wait_until 3 adjusts 1 || fail "Down Return did not press Adjust PC Time"
  wait_until 5 fetch_done 2 || fail "the fetch after the clock was set did not end: $(not_done 2)"
  # Down three times comes round to Get Net Time.
  key Down Down Down Return
  wait_until 3 count_is 1 3 || fail "Down Down Down Return did not come round to Get Net Time"
  wait_until 5 fetch_done 3 || fail "the fetch that Return started did not end: $(not_done 3)"
  # Up: the Server field, then Adjust PC Time.
  key Up Up Return
  wait_until 3 adjusts 2 || fail "Up Up Return did not press Adjust PC Time"
  wait_until 5 fetch_done 4 || fail "the fetch after the clock was set did not end: $(not_done 4)"
  # Right and Left go as Down and Up.
  key Right Right Left Return
  wait_until 3 adjusts 3 || fail "Right Right Left Return did not press Adjust PC Time"
  wait_until 5 fetch_done 5 || fail "the fetch after the clock was set did not end: $(not_done 5)"
  [ "$(count 1)" -eq 5 ] || fail "expected five fetches, the primary saw $(count 1)"
  # Down twice from Get Net Time: the Server field, where no push button has
  # the focus, so Return closes the window.
  expect_exit_within 1000 key Down Down Return
  adjusts 3 || fail "Return on the Server field pressed Adjust PC Time"
  [ "$(count 1)" -eq 5 ] || fail "Return on the Server field started a fetch"
  ;;
click)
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
  mkdir -p "$artifacts" && capture "$window" "$artifacts/kelvor-linux-tz-warning.png"
  key Return
  window=$(find_window Kelvor) || fail "no main window after the warning"
  x xdotool search --onlyvisible --name '^Kelvor Environment Check$' >/dev/null && fail "the warning stayed open"
  wait_until 5 adjust_enabled || fail "no network time after the warning"
  expect_exit_within 1000 key Escape
  ;;
files)
  # From a fresh home, every file that the program or a library creates or
  # changes, or tries to: the only one allowed is fontconfig's cache of a font
  # folder that no system cache covers (the system's folder first, which
  # nobody may not write, then the user's). FLTK's preferences never open.
  command -v strace >/dev/null || fail "strace is missing (scripts/packages.txt lists it)"
  for n in 1 2 3; do start_server $n --offset 0; done
  wait_servers
  tracer=(strace -f -qq -o "$work/trace" -e trace=%file)
  start_kelvor
  window=$(find_window Kelvor) || fail "no window named Kelvor: $(cat "$work/kelvor.out")"
  # After a fetch the focus moves among the buttons, as the user moves it.
  wait_until 10 adjust_enabled || fail "no network time shown"
  key Tab Tab
  expect_exit_within 3000 key Escape
  home=$work/home cache=$work/home/.cache
  fontconfig_cache() {
    case $1 in
      /var/cache/fontconfig|/var/cache/fontconfig/*|"$cache"|"$cache/fontconfig"|"$cache"/fontconfig/*|"$home"/.fontconfig/*) return 0 ;;
    esac
    return 1
  }
  # A trace that saw the libraries load is one that saw the program at all.
  grep -q 'libfltk' "$work/trace" || fail "the trace holds none of the program's file calls"
  # Calls that create, change or remove a file, with every path they name.
  grep -E '^[0-9]+ +((open|openat|openat2|creat)\(.*(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC)|(mkdir|mkdirat|mknod|mknodat|rename|renameat|renameat2|link|linkat|symlink|symlinkat|unlink|unlinkat|rmdir|truncate|chmod|fchmodat|chown|lchown|fchownat|utime|utimes|utimensat|futimesat)\()' \
    "$work/trace" >"$work/writes"
  say "calls that write, from the trace:"
  sed 's/^/  /' "$work/writes"
  grep -oE '"[^"]*"' "$work/writes" | tr -d '"' | sort -u >"$work/written"
  while read -r path; do
    fontconfig_cache "$path" || fail "wrote or tried to write $path (not fontconfig's cache)"
  done <"$work/written"
  grep 'fltk\.prefs' "$work/trace" && fail "FLTK's preferences were opened (above)"
  (cd "$home" && find . -mindepth 1 -printf '%M %s %P\n' | sort -k3) >"$work/home.list"
  say "the home afterwards:"
  sed 's/^/  /' "$work/home.list"
  while read -r mode size path; do
    fontconfig_cache "$home/$path" || fail "left $path in the home"
  done <"$work/home.list"
  mkdir -p "$artifacts" && cp "$work/home.list" "$artifacts/files-in-home.txt"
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
adjust)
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
    for pid in "${pids[@]:1}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    pids=("${pids[0]}")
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
  ;;
*)
  fail "unknown scenario"
  ;;
esac
say "passed"
