# e2e_lib.sh: the Linux end-to-end cases' world and helpers, sourced by
# run_e2e.sh, which runs one case of cases/, and by other scripts that make a
# network namespace NS, its /etc/netns/NS and a work folder under /tmp, and
# run X clients on a display of their own with x COMMAND....
#
#   netns_guard NS PATH...   once this script is gone, however it ended,
#                            kills what still runs in NS, then removes NS,
#                            /etc/netns/NS and each PATH
#   start_xvfb NS DIR        an X server in NS, for x: its pid in xvfb_pid,
#                            its display in display; its output in
#                            DIR/xvfb.out; fails when it does not start
#   capture WINDOW FILE      a screenshot of WINDOW; fails at once, saying
#                            so, when the window is gone
#
# ctest ends a test past its TIMEOUT with SIGKILL, sent to the script and to
# every process under it, so no trap of the script runs then. The guard is a
# process outside that tree (setsid, its parent gone at once), holds none of
# ctest's pipes open, and knows the script by its pid and start time, which
# a later process with the same pid does not share. After a normal end the
# script's own cleanup has left it nothing to do.
netns_guard() {
  local ns=$1 start
  shift
  # Field 22 of stat, counted after the command name's closing parenthesis.
  start=$(sed 's/.*) //' "/proc/$$/stat" | cut -d' ' -f20)
  (setsid bash -c '
    script=$1 start=$2 ns=$3
    shift 3
    while [ "$(sed "s/.*) //" "/proc/$script/stat" 2>/dev/null | cut -d" " -f20)" = "$start" ]; do
      sleep 0.2
    done
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns" "$@"
  ' netns_guard "$$" "$start" "$ns" "$@" </dev/null >/dev/null 2>&1 &)
}

# import waits forever for a window that is gone: asked only for one that is
# there, and bounded should it go meanwhile.
capture() {
  x xprop -id "$1" WM_NAME >/dev/null 2>&1 || { echo "window $1 is gone" >&2; return 1; }
  x timeout -k 1 10 import -window "$1" "$2"
}

# Alone in its network namespace, each X server started with -displayfd
# takes display 0, and so compiles its keymap into the same file,
# server-0.xkm, which two starting at once overwrite ("Failed to compile
# keymap"). One starts at a time: the folder of that file is locked until
# the server has written its display number, which it does after it has
# read the keymap back and removed the file. -noreset: Xvfb otherwise
# resets whenever its last client leaves, which here is after every xdotool
# and import, and a client that connects during the reset can wait forever
# (2 of 4500 connections on two cores; none of 11000 with -noreset).
start_xvfb() {
  local ns=$1 dir=$2 keymaps=/var/lib/xkb lock tries
  [ -d "$keymaps" ] || keymaps=/tmp
  exec {lock}<"$keymaps"
  flock -w 60 "$lock" || { exec {lock}<&-; echo "no turn to start an X server in 60 s" >"$dir/xvfb.out"; return 1; }
  ip netns exec "$ns" Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp \
    3>"$dir/display" >"$dir/xvfb.out" 2>&1 {lock}<&- &
  xvfb_pid=$!
  for tries in $(seq 200); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  exec {lock}<&-
  [ -s "$dir/display" ] || { kill "$xvfb_pid" 2>/dev/null; return 1; }
  display=:$(head -n1 "$dir/display")
}

# --- one case of cases/ -----------------------------------------------------
# run_e2e.sh sets case_name, kelvor, fake_server, close_window, artifacts,
# sampler and settable_clock, calls e2e_world, then sources the case's file.
# A case runs kelvor as nobody with no capabilities, under Xvfb, in a network
# namespace of its own whose hosts file points the three time servers at
# fake ones on 127.0.0.1-3; it drives the window with xdotool and reads it
# from screenshots, the fetches from the fake servers' request counts.
#
# A case that needs more set-up adds environment for every start of kelvor
# to kelvor_env (after the defaults, so it may replace them), and starts
# other processes (a private bus, a service on it) with spawn: the cleanup
# ends them with the rest, and so does the guard after a SIGKILL.
SKIP=77
pids=()
tracer=()
kelvor_env=()

say() { echo "[$case_name] $*"; }
# The requests fake server N (127.0.0.N) has counted.
count() { cat "$work/count$1" 2>/dev/null || echo 0; }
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
  [ -n "${window:-}" ] && [ -d "$artifacts" ] && capture "$window" "$artifacts/failed-$case_name.png" 2>/dev/null
  exit 1
}

# The case's namespace NS with its hosts file, its work folder, a copy of the
# program that nobody can reach with a home of its own, and an X server;
# all of it removed on every way out.
e2e_world() {
  local tool
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root (network namespace, port 123, running kelvor as nobody)"
    exit $SKIP
  fi
  for tool in Xvfb xdotool xprop xrdb import convert ip setpriv setsid timeout flock; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages.txt lists its package)"
  done
  ns=kelvor-e2e-$$-$case_name
  work=$(mktemp -d /tmp/kelvor-e2e.XXXXXX)
  trap e2e_cleanup EXIT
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
  chmod 755 "$work"
  cp "$kelvor" "$work/kelvor"
  mkdir -p "$work/home" && chown nobody:nogroup "$work/home"
  start_xvfb "$ns" "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.out")"
  pids+=("$xvfb_pid")
}
e2e_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  # Whatever those left running there, such as a spawned process's children.
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  ip netns del "$ns" 2>/dev/null
  rm -rf "/etc/netns/$ns" "$work"
}

# Background processes are started with ip netns exec itself (no shell
# function in between), so that $! is their own pid.
in_ns() { ip netns exec "$ns" "$@"; }
x() { in_ns env DISPLAY="$display" "$@"; }

# spawn NAME COMMAND...: a process of the case's own in its namespace, in
# the background, with its output in $work/NAME.out and its pid in
# spawned_pid. The cleanup and the guard end whatever runs in the
# namespace, so its children too, as long as they stay there.
spawn() {
  local name=$1
  shift
  ip netns exec "$ns" "$@" </dev/null >"$work/$name.out" 2>&1 &
  spawned_pid=$!
  pids+=("$spawned_pid")
}

# Fake server N on 127.0.0.N, with the fake server's ARGS... (--silent,
# --offset S, ...); started, not yet ready.
start_server() {
  local n=$1
  shift
  spawn "server$n" "$fake_server" "127.0.0.$n" 123 --count-file "$work/count$n" "$@"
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
    [ -s "$work/count$n" ] || fail "fake server $n wrote no count of its requests"
  done
}
# All three with the same ARGS..., ready.
start_servers() {
  local n
  for n in 1 2 3; do start_server $n "$@"; done
  wait_servers
}

# kelvor as nobody, no capabilities at all (it could set the clock otherwise),
# under the command in tracer, if any, whose pid then stands for it; with
# kelvor_env and then VAR=VALUE... in its environment.
start_kelvor() {
  # When the kernel refuses to set the clock, the program may turn to
  # timedated on the system bus. Unless a case gives it a bus of its own,
  # that bus is a path in the work folder where nothing listens: a test
  # never reaches this machine's own bus.
  ip netns exec "$ns" "${tracer[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all \
    env -i DISPLAY="$display" HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" PATH=/usr/bin:/bin \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" "${kelvor_env[@]}" "$@" \
    "$work/kelvor" >"$work/kelvor.out" 2>&1 &
  kelvor_pid=$!
  pids+=("$kelvor_pid")
  local tries program=$kelvor_pid
  for tries in $(seq 100); do
    [ ${#tracer[@]} -eq 0 ] || program=$(pgrep -P "$kelvor_pid" | head -n1)
    [ -n "$program" ] && [ "$(readlink "/proc/$program/exe" 2>/dev/null)" = "$work/kelvor" ] && break
    sleep 0.02
  done
  local uid cap bus
  uid=$(awk '/^Uid:/ {print $2}' "/proc/$program/status")
  cap=$(awk '/^CapBnd:/ {print $2}' "/proc/$program/status")
  [ "$uid" = "$(id -u nobody)" ] && [ "$cap" = 0000000000000000 ] || fail "kelvor runs with uid $uid, CapBnd $cap"
  bus=$(tr '\0' '\n' <"/proc/$program/environ" | sed -n 's/^DBUS_SYSTEM_BUS_ADDRESS=//p')
  case $bus in
    unix:path="$work"/*) ;;
    *) fail "kelvor's system bus is '$bus', not one of the case's own in $work" ;;
  esac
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
# first_press_refused WHAT FETCHES: WHAT, a key, pressed Adjust PC Time for
# the first time, which as nobody cannot set the clock: the window stays, no
# fetch follows the FETCHES so far, and the button stays enabled.
first_press_refused() {
  sleep 1.5
  alive || fail "$1 closed the window"
  wait_until 3 pressed 1 || fail "$1 did not press it: $(presses_seen)"
  [ "$(count 1)" -eq "$2" ] || fail "$1 started a fetch"
  adjust_enabled || fail "Adjust PC Time disabled after a failed adjust"
}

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
