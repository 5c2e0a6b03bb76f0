#!/bin/sh
# chronyd.sh start DIR PORT CHRONYD | stop DIR
# A local chronyd for the real-server tests: serves its own clock on
# 127.0.0.1, shifted ahead of this machine's as shifted_clock.sh says, never
# disciplines the system clock (-x), runs without CAP_SYS_TIME. Writes
# DIR/status: "running", the port, the shift and its sentence, a line each,
# or "unavailable: why" so that the tests can skip with the reason.
# CHRONYD is the one unpacked by fetch_deb.sh, never an installed one: every
# path it would take from its package (configuration, pid file, command
# socket, user) is given here, so it runs the same whether or not the
# machine has chrony installed, and leaves an installed one's files alone.
# PORT is the first port tried. chronyd binds with SO_REUSEPORT, so on a port
# that another run's chronyd holds both would bind and share the requests,
# and that one's stop would lose ours: a held port is passed over.
set -u
action=$1 dir=$2 port=${3:-} chronyd=${4:-}
mkdir -p "$dir"
. "$(dirname "$0")/shifted_clock.sh"

# The pids of the processes with a UDP socket on port $1, one a line.
holders() {
  ss -Hulnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u
}

# Ends the chronyd named in DIR's pid file and waits until it is gone: a new
# chronyd refuses to start while the pid file names a live process.
stop_server() {
  [ -s "$dir/chronyd.pid" ] || { rm -f "$dir/chronyd.pid"; return 0; }
  pid=$(cat "$dir/chronyd.pid")
  # A stale file may name a pid that is now someone else's.
  if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = chronyd ]; then
    kill "$pid" 2>/dev/null
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
    kill -KILL "$pid" 2>/dev/null
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  fi
  rm -f "$dir/chronyd.pid"
}

# One client request (version 3) to 127.0.0.1:$1; prints the reply's first
# two bytes (leap, version and mode; stratum) as numbers.
ask() {
  timeout 1 bash -c 'exec 3<>/dev/udp/127.0.0.1/$1 && cat "$2" >&3 && head -c 48 <&3' sh "$1" "$dir/request" \
    2>/dev/null | od -An -tu1 -N2 | tr -s ' ' | sed 's/^ //'
}

# Starts chronyd on port $1. Succeeds once it alone holds the port and
# answers as a synchronised stratum 1 server (leap 0, version 3, mode 4: 28);
# fails with 2 if another process holds the port too, else with 1.
start_on() {
  cat >"$dir/chrony.conf" <<CONF
local stratum 1
allow 127.0.0.1
port $1
bindaddress 127.0.0.1
cmdport 0
bindcmdaddress /
pidfile $dir/chronyd.pid
CONF
  # $run_as, $shifted and $user are lists of words.
  # shellcheck disable=SC2086
  if ! $run_as $shifted "$chronyd" $user -x -f "$dir/chrony.conf" >"$dir/chronyd.log" 2>&1; then
    why="chronyd did not start: $(tail -n 1 "$dir/chronyd.log")"
    return 1
  fi
  why="chronyd is not listening on 127.0.0.1:$1"
  tries=0
  while [ $tries -lt 200 ]; do
    if [ -s "$dir/chronyd.pid" ]; then
      pid=$(cat "$dir/chronyd.pid")
      owners=$(holders "$1")
      if [ -n "$owners" ] && [ "$owners" != "$pid" ]; then
        why="port $1 is shared with pid $(echo "$owners" | grep -v "^$pid\$" | head -n 1)"
        stop_server
        return 2
      fi
      [ "$owners" = "$pid" ] && [ "$(ask "$1")" = "28 1" ] && return 0
    fi
    sleep 0.05
    tries=$((tries + 1))
  done
  stop_server
  return 1
}

case $action in
start)
  rm -f "$dir/status"
  stop_server
  if [ ! -x "$chronyd" ]; then
    echo "unavailable: no chronyd at $chronyd (run tests/interop/fetch_deb.sh chrony usr/sbin/chronyd build/chrony)" >"$dir/status"
    exit 0
  fi
  why=$(shifted_clock_check)
  if [ -n "$why" ]; then
    echo "unavailable: $why" >"$dir/status"
    exit 0
  fi
  shifted=$(shifted_clock_env)
  if [ "$(id -u)" = 0 ]; then
    # Started as root, it drops to nobody once its socket is bound (its
    # package's user, _chrony, exists only where chrony is installed).
    run_as="setpriv --bounding-set -sys_time --inh-caps -sys_time"
    user="-u nobody"
  else
    # Anyone else may run it on a high port: -U lets it start without root.
    run_as=""
    user="-U -u $(id -un)"
  fi
  { printf '\033'; head -c 47 /dev/zero; } >"$dir/request"
  why="no free port from $port on"
  for candidate in $(seq "$port" $((port + 19))); do
    [ -z "$(holders "$candidate")" ] || continue
    result=0
    start_on "$candidate" || result=$?
    if [ $result -eq 0 ]; then
      shifted_clock_status "$dir" "$candidate"
      exit 0
    fi
    [ $result -eq 2 ] || break
  done
  echo "unavailable: $why" >"$dir/status"
  ;;
stop)
  stop_server
  rm -f "$dir/status"
  ;;
esac
exit 0
