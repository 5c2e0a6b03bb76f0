# Helpers of the Wine end-to-end cases, sourced by run_e2e.sh: one case's
# world (a network and mount namespace of its own, a copy-on-write Wine
# prefix, its own Xvfb and wineserver), the fake time servers, the program,
# the probe's waits, real key presses, and clean-up on every way out.
# The caller sets kelvor_exe, probe_exe, fake_server, template, case_dir.

# Milliseconds of the boot-time clock, which no clock setting moves.
now_ms() {
  local up
  read -r up _ </proc/uptime
  echo $((10#${up/./} * 10))
}

# Poll COMMAND... every 20 ms for up to TIMEOUT_MS.
poll() {
  local deadline=$(($(now_ms) + $1))
  shift
  until "$@"; do
    (($(now_ms) < deadline)) || return 1
    sleep 0.02
  done
}

log() { echo "$*" >>"$case_dir/log"; }

# --- the case's world -----------------------------------------------------------

xvfb_pid=
kelvor_pid=
watchdog_pid=
server_pids=()
prefix=

# Ends what the case started, in the order that lets each part go quietly.
# The namespaces end with their last process, and the overlay with them.
e2e_cleanup() {
  local rc=$?
  set +e
  [[ -n $watchdog_pid ]] && kill "$watchdog_pid" 2>/dev/null
  [[ -n $kelvor_pid ]] && kill -KILL "$kelvor_pid" 2>/dev/null
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null; done
  # Ends this prefix's wineserver and every Wine process attached to it.
  if [[ -n $prefix ]]; then
    WINEPREFIX=$prefix timeout 10 wineserver -k </dev/null >/dev/null 2>&1
    WINEPREFIX=$prefix timeout 10 wineserver -w </dev/null >/dev/null 2>&1
  fi
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  # Detached even if busy, so that only the case's own files are removed.
  [[ -n $prefix ]] && umount -l "$prefix" 2>/dev/null
  [[ -n $case_dir ]] && rm -rf "$case_dir"
  exit "$rc"
}

# Ended by the deadline below (or by anyone's TERM): say how far it got.
e2e_ended() {
  echo "FAIL $name: ended by a signal; the case's log:"
  [[ -f $case_dir/log ]] && sed 's/^/    /' "$case_dir/log"
  exit 143
}

# e2e_enter SECONDS: the case's own network and mount namespaces, without the
# right to set the clock (re-runs the script there), and a deadline of its
# own below ctest's timeout, so that clean-up always runs: ctest ends a test
# that overruns with SIGKILL, which no trap sees.
e2e_enter() {
  if [[ -z ${KELVOR_E2E_INSIDE:-} ]]; then
    KELVOR_E2E_INSIDE=1 exec unshare --net --mount --propagation private \
      setpriv --bounding-set -sys_time --inh-caps -sys_time "$0" "${script_args[@]}"
  fi
  trap e2e_cleanup EXIT
  trap e2e_ended TERM
  trap 'exit 130' INT HUP
  local self=$$
  # A trap waits for the command in the foreground: after a while, that
  # command is ended as well.
  (
    # The sleep must not keep ctest's pipes open once the case is over.
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$1" </dev/null >/dev/null 2>&1 &
    sleeper=$!
    wait "$sleeper"
    echo "FAIL: no end after $1 s" >&2
    kill -TERM "$self"
    sleep 5
    for pid in $(cat /proc/"$self"/task/*/children); do
      [[ $pid == "$BASHPID" ]] || kill -KILL "$pid" 2>/dev/null
    done
  ) </dev/null &
  watchdog_pid=$!
  ip link set lo up
}

# e2e_world: fake names, the prefix, Xvfb and the wineserver.
e2e_world() {
  rm -rf "$case_dir"
  mkdir -p "$case_dir/upper" "$case_dir/work" "$case_dir/prefix" "$case_dir/xkb"
  # Xvfb writes its compiled keymap under its display number, which an Xvfb
  # in another network namespace may share: a keymap folder of the case's own.
  mount --bind "$case_dir/xkb" /var/lib/xkb || { log "cannot mount /var/lib/xkb"; return 1; }
  # The three server names lead to three loopback addresses, in this mount
  # namespace only.
  cat >"$case_dir/hosts" <<'EOF'
127.0.0.1 localhost
127.0.0.1 pool.ntp.org
127.0.0.2 time.cloudflare.com
127.0.0.3 time.nist.gov
EOF
  mount --bind "$case_dir/hosts" /etc/hosts || { log "cannot mount the hosts file"; return 1; }
  # Copy-on-write over the prepared prefix: what Wine writes stays here.
  mount -t overlay overlay -o "lowerdir=$template,upperdir=$case_dir/upper,workdir=$case_dir/work" \
    "$case_dir/prefix" || { log "cannot mount the prefix"; return 1; }
  prefix=$case_dir/prefix
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  unset TZ

  start_xvfb || return 1
  # The wineserver lives in the namespace: that is where it makes the
  # program's sockets. A persistent one returns once it listens, and
  # ends a minute after its last client, should a kill leave it behind.
  wineserver -p60 </dev/null >/dev/null 2>&1
}

probe() { wine "$probe_exe" "$@"; }

# Xvfb on a display number of its own. Left to choose one (-displayfd), the
# Xvfbs of cases side by side take the same: each sees only the sockets of
# its own network namespace, and such an Xvfb takes no lock. The lock files
# in /tmp are seen by all, and an Xvfb given a number takes its lock or ends
# at once: then the next number.
start_xvfb() {
  local display tries
  display=$((200 + RANDOM % 700))
  for ((tries = 0; tries < 50; tries++, display = 200 + (display - 199) % 700)); do
    # -noreset: a client that connects while Xvfb resets, after its last one
    # left, can wait forever.
    Xvfb ":$display" -noreset -screen 0 800x600x24 -nolisten tcp </dev/null >"$case_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    poll 10000 xvfb_settled "$display" || { log "Xvfb did not start: $(cat "$case_dir/xvfb.log")"; return 1; }
    if running "$xvfb_pid"; then
      export DISPLAY=:$display
      return 0
    fi
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  done
  log "no free display: $(cat "$case_dir/xvfb.log")"
  return 1
}
# Listening on the display's socket in this network namespace, where only
# this Xvfb can be (a client waits there until it serves), or ended.
xvfb_settled() {
  gone "$xvfb_pid" || ss -xlH | awk -v want="@/tmp/.X11-unix/X$1" '$5 == want {found = 1} END {exit !found}'
}

# --- the probe ----------------------------------------------------------------

# expect TIMEOUT_MS COND...: the probe's wait, with its output in the log.
expect() {
  local out rc=0
  out=$(probe wait "$@") || rc=$?
  log "expect $*"
  log "$out"
  last_state=$out
  ((rc == 0)) || { log "FAILED: expect $*"; return 1; }
}

# field NAME: a value from the last state the probe printed.
field() { sed -n "s/^$1=//p" <<<"$last_state"; }

# --- the fake servers -----------------------------------------------------------

count() { cat "$case_dir/count$1" 2>/dev/null || echo missing; }
counts_now() { [[ "$(count 1) $(count 2) $(count 3)" == "$1 $2 $3" ]]; }
# counts A B C: requests seen by the primary, secondary, tertiary. Counts
# that are to rise after a key or a command get as long as a loaded machine
# needs; those that are to stay hold at once.
counts() {
  poll 10000 counts_now "$@" && return 0
  log "FAILED: requests $(count 1) $(count 2) $(count 3), wanted $*"
  return 1
}

# SPEC is offset=S, silent or none (no server at that address).
start_servers() {
  local i spec args
  for i in 1 2 3; do
    spec=${!i}
    [[ $spec == none ]] && { echo 0 >"$case_dir/count$i"; continue; }
    if [[ $spec == silent ]]; then args=(--silent); else args=(--offset "${spec#offset=}"); fi
    "$fake_server" "127.0.0.$i" 123 "${args[@]}" --count-file "$case_dir/count$i" \
      </dev/null >"$case_dir/server$i.out" 2>&1 &
    server_pids+=($!)
    poll 5000 grep -q '^ready' "$case_dir/server$i.out" || { log "server $i did not start"; return 1; }
    poll 1000 test -s "$case_dir/count$i" || { log "server $i wrote no count of its requests"; return 1; }
  done
}

# --- the program ----------------------------------------------------------------

# start_kelvor [VAR=VALUE...]: the program, with the given environment. Wine's
# errors go to kelvor.out: a refused clock setting leaves its line there.
start_kelvor() {
  env WINEDEBUG=-all,err+all "$@" wine "$kelvor_exe" </dev/null >"$case_dir/kelvor.out" 2>&1 &
  kelvor_pid=$!
}

running() { [[ -e /proc/$1 ]] && [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != Z ]]; }
gone() { ! running "$1"; }

# ends_within MS: the program ends within MS of now, with exit code 0.
ends_within() {
  local start rc=0 took
  start=$(now_ms)
  poll 5000 gone "$kelvor_pid" || { log "FAILED: still running 5 s after the close"; return 1; }
  took=$(($(now_ms) - start))
  wait "$kelvor_pid" || rc=$?
  kelvor_pid=
  log "ended after $took ms, exit code $rc"
  closed_after="; ended $took ms after the close"
  ((took <= $1)) || { log "FAILED: took $took ms, more than $1"; return 1; }
  ((rc == 0)) || { log "FAILED: exit code $rc"; return 1; }
}

stop_kelvor() {
  [[ -n $kelvor_pid ]] || return 0
  if running "$kelvor_pid"; then
    probe "do" cancel >/dev/null 2>&1 || true
    poll 5000 gone "$kelvor_pid" || kill -KILL "$kelvor_pid" 2>/dev/null || true
  fi
  wait "$kelvor_pid" 2>/dev/null || true
  kelvor_pid=
}

# Wine refuses any clock step of half a second or more (the right to set the
# time is not held) and says so on its error channel, with the step asked.
refusal_steps() { sed -n 's/.*NtSetSystemTime not allowed: difference \(-\?[0-9]*\) ms.*/\1/p' "$case_dir/kelvor.out"; }
refusals_now() { [[ $(refusal_steps | wc -l) -eq $1 ]]; }
# refused N OFFSET_MS: the program has asked Wine N times in all to set the
# clock, each a step of the servers' offset: an Adjust PC Time that really
# ran, seen from outside the window, where nothing else changes. The step is
# the server's time, rounded to the second, minus the PC clock read after the
# reply: within half a second either way of the offset, less the time from
# the server's stamp to that reading (up to half a second more allowed, for
# a loaded machine).
refused() {
  local step
  if ! poll 10000 refusals_now "$1"; then
    log "FAILED: $(refusal_steps | wc -l) refused clock settings, wanted $1"
    return 1
  fi
  for step in $(refusal_steps); do
    ((step >= $2 - 1000 && step <= $2 + 500)) ||
      { log "FAILED: a step of $step ms asked, wanted $2 ms, less up to 1000 or more up to 500"; return 1; }
  done
}

# --- real input through the X server ----------------------------------------------

# Real key presses go to the X focus; without a window manager nobody gives
# the window the focus, so we do.
xfocus() {
  timeout 10 xdotool search --sync --name '^Kelvor$' windowfocus --sync >>"$case_dir/log" 2>&1
}
key() {
  log "key $*"
  timeout 10 xdotool key "$@" >>"$case_dir/log" 2>&1
}

# A click on a push button through the X server, at the centre that the last
# state gave.
click_button() {
  local at
  at=$(field "$1")
  log "click at $at"
  timeout 10 xdotool mousemove "${at%,*}" "${at#*,}" click 1 >>"$case_dir/log" 2>&1
}

# screenshot FILE WxH+X+Y: a part of the screen, bounded in time.
screenshot() {
  timeout 10 import -window root -crop "$2" "$1" >>"$case_dir/log" 2>&1
}
