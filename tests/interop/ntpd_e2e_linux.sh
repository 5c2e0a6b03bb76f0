#!/usr/bin/env bash
# ntpd_e2e_linux.sh KELVOR REFERENCE_WINDOW NTPD ARTIFACT_DIR
# The Linux program end to end against ntpsec's ntpd: as nobody with no
# capabilities, under Xvfb, in a network namespace whose hosts file sends all
# three time-server names to 127.0.0.1, where ntpd serves a clock shifted
# ahead of this machine's (shifted_clock.sh). The offset and server fields
# are compared, pixel for pixel, with the same window drawn by
# ntpd_reference_window with the shift's sentence and "pool.ntp.org"; the
# network time field with the PC time field that many seconds later.
# Needs root (else 77).
set -euo pipefail

if [[ $# -ne 4 ]]; then
  echo "usage: $0 KELVOR REFERENCE_WINDOW NTPD ARTIFACT_DIR" >&2
  exit 2
fi
kelvor=$1 reference=$2 ntpd=$3 artifacts=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/ntpd_lib.sh"
source "$here/../e2e/linux/e2e_lib.sh"

ntpd_require "$ntpd"
for tool in Xvfb xdotool xprop import convert setsid timeout flock; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/packages.txt lists its package)"; exit 1; }
done

ns=kelvor-ntpd-e2e-$$-$RANDOM
work=$(mktemp -d /tmp/kelvor-ntpd-e2e.XXXXXX)
pids=()
cleanup() {
  local rc=$? pid
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  ntpd_stop
  ip netns del "$ns" 2>/dev/null
  rm -rf "/etc/netns/$ns" "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
# And after a SIGKILL (ctest's timeout), which no trap sees.
netns_guard "$ns" "$work"
fail() {
  echo "FAIL: $*"
  [[ -n ${window:-} && -d $artifacts ]] && capture "$window" "$artifacts/failed-linux-ntpd.png" 2>/dev/null
  echo "kelvor: $(cat "$work/kelvor.out" 2>/dev/null)"
  echo "ntpd log:"; sed 's/^/    /' "$work/ntpd/ntpd.log" 2>/dev/null
  exit 1
}

ntpd_make_namespace "$ns"
ntpd_start "$ns" "$ntpd" "$work/ntpd" || fail "ntpd did not start"
echo "ntpd serves: leap, version, mode, stratum = $(ntpd_ask "$ns" "$work/ntpd")"

start_xvfb "$ns" "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.out")"
pids+=("$xvfb_pid")
x() { ip netns exec "$ns" env DISPLAY="$display" "$@"; }

# Both programs run from copies, as nobody with no capabilities at all (the
# program could set the clock otherwise), with a home of their own.
chmod 755 "$work"
cp "$kelvor" "$work/kelvor"
cp "$reference" "$work/reference"
mkdir -p "$work/home" && chown nobody:nogroup "$work/home"
# run_as_nobody OUT PROGRAM ARGS...: in the background; its pid in $last_pid.
# Refused a setting of the clock, kelvor asks the system bus's timedated: its
# bus is a path where nothing listens, never this machine's own.
run_as_nobody() {
  local out=$1
  shift
  ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all \
    env -i DISPLAY="$display" HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" PATH=/usr/bin:/bin \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" "$@" >"$out" 2>&1 &
  last_pid=$!
  pids+=($last_pid)
}
find_window() {
  local id
  for _ in $(seq 200); do
    id=$(x xdotool search --onlyvisible --name '^Kelvor$' 2>/dev/null | head -n1)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}
wait_until() {  # wait_until SECONDS COMMAND...
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 ))
  shift
  until "$@"; do
    [[ $(date +%s%N) -lt $deadline ]] || return 1
    sleep 0.05
  done
}

# Dialog units to pixels as the window converts them (the Linux end-to-end
# test's arithmetic): the dialog font's base units, then Windows' MulDiv.
if [[ -e /usr/share/wine/fonts/sserife.fon ]]; then base_x=6 base_y=13; else base_x=7 base_y=14; fi
px() { echo $(( ($1 * base_x + 2) / 4 )); }
py() { echo $(( ($1 * base_y + 4) / 8 )); }
region() { echo "$(( $(px $3) - 6 ))x$(( $(py $4) - 6 ))+$(( $(px $1) + 3 ))+$(( $(py $2) + 3 ))"; }
ADJUST_BUTTON="161 94 60 14" NET_FIELD="45 21 92 12" PC_FIELD="45 95 92 12"
OFFSET_FIELD="45 114 92 12" SERVER_FIELD="44 41 93 12"
shot() { capture "$window" "$work/shot.png" 2>"$work/shot.err" || fail "screenshot: $(cat "$work/shot.err")"; }
dark_pixels() {
  convert "$work/shot.png" -crop "$(region "$@")" +repage -colorspace gray -threshold 25% -negate \
    -format '%[fx:round(mean*w*h)]' info:
}
pixels_of() { convert "$work/shot.png" -crop "$(region "$@")" +repage rgb:- | md5sum; }

# The reference: the same window with the texts the program must show.
run_as_nobody "$work/reference.out" "$work/reference" "$SERVER_AHEAD_TEXT" "pool.ntp.org"
reference_pid=$last_pid
window=$(find_window) || fail "no reference window: $(cat "$work/reference.out")"
reference_drawn() { shot; [[ $(dark_pixels $OFFSET_FIELD) -gt 20 && $(dark_pixels $SERVER_FIELD) -gt 20 ]]; }
wait_until 5 reference_drawn || fail "the reference window shows no texts"
sleep 0.3
shot
want_offset=$(pixels_of $OFFSET_FIELD) want_server=$(pixels_of $SERVER_FIELD)
kill "$reference_pid"
wait "$reference_pid" 2>/dev/null || true
gone() { ! x xdotool search --onlyvisible --name '^Kelvor$' >/dev/null 2>&1; }
wait_until 5 gone || fail "the reference window stays"
window=

run_as_nobody "$work/kelvor.out" "$work/kelvor"
kelvor_pid=$last_pid
for _ in $(seq 100); do
  [[ $(readlink "/proc/$kelvor_pid/exe" 2>/dev/null) == "$work/kelvor" ]] && break
  sleep 0.02
done
uid=$(awk '/^Uid:/ {print $2}' "/proc/$kelvor_pid/status")
cap=$(awk '/^CapBnd:/ {print $2}' "/proc/$kelvor_pid/status")
[[ $uid == "$(id -u nobody)" && $cap == 0000000000000000 ]] || fail "kelvor runs with uid $uid, CapBnd $cap"
window=$(find_window) || fail "no window named Kelvor"

# Network time shown, not the PC's; Adjust PC Time enabled; the shift's
# sentence and "pool.ntp.org" as the reference draws them.
shows_ntpd_time() {
  shot
  [[ $(dark_pixels $ADJUST_BUTTON) -gt 0 ]] &&
    [[ $(dark_pixels $NET_FIELD) -gt 20 && $(pixels_of $NET_FIELD) != "$(pixels_of $PC_FIELD)" ]] &&
    [[ $(pixels_of $OFFSET_FIELD) == "$want_offset" && $(pixels_of $SERVER_FIELD) == "$want_server" ]]
}
wait_until 10 shows_ntpd_time ||
  fail "the window does not show ntpd's time with \"$SERVER_AHEAD_TEXT\" from pool.ntp.org"
mkdir -p "$artifacts" && cp "$work/shot.png" "$artifacts/kelvor-linux-ntpd.png"
# The shown network time runs on with the PC's.
first=$(pixels_of $NET_FIELD)
ticked() { shot; [[ $(pixels_of $NET_FIELD) != "$first" ]] && shows_ntpd_time; }
wait_until 5 ticked || fail "the network time does not run on with the PC's"
# It leads the PC's by the shift's whole seconds: read early in a second,
# just after the PC field turned, its text is the PC field's that many
# seconds later. (A read that falls late in a second is tried again.)
leads_by_the_shift() {
  local pc net start
  shot
  pc=$(pixels_of $PC_FIELD) start=$(date +%s%N)
  until shot; [[ $(pixels_of $PC_FIELD) != "$pc" ]]; do
    [[ $(( $(date +%s%N) - start )) -lt 2000000000 ]] || return 1
  done
  net=$(pixels_of $NET_FIELD)
  sleep "$SERVER_AHEAD_SECONDS"
  shot
  [[ $(pixels_of $PC_FIELD) == "$net" ]]
}
wait_until 20 leads_by_the_shift ||
  fail "the network time is not the PC's of $SERVER_AHEAD_SECONDS s later"

x xdotool windowfocus --sync "$window" key --clearmodifiers Escape
for _ in $(seq 100); do kill -0 "$kelvor_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$kelvor_pid" 2>/dev/null && fail "kelvor still runs 5 s after Esc"
rc=0; wait "$kelvor_pid" || rc=$?
[[ $rc -eq 0 ]] || fail "kelvor ended with $rc"
echo "passed: kelvor showed ntpd's time, $SERVER_AHEAD_SECONDS s ahead, \"$SERVER_AHEAD_TEXT\", server pool.ntp.org"
