#!/bin/sh
# chronyd.sh start|stop DIR PORT
# A local chronyd for the real-server tests: serves its own clock on
# 127.0.0.1:PORT, never disciplines the system clock (-x), runs without
# CAP_SYS_TIME. Writes DIR/status: "running" and the port on the next line,
# or "unavailable: why" so that the tests can skip with the reason.
set -u
action=$1 dir=$2 port=$3
mkdir -p "$dir"
case $action in
start)
  rm -f "$dir/status"
  if [ -f "$dir/chronyd.pid" ]; then kill "$(cat "$dir/chronyd.pid")" 2>/dev/null; sleep 0.5; fi
  chronyd=$(command -v chronyd || ls /usr/sbin/chronyd 2>/dev/null)
  if [ -z "$chronyd" ]; then echo "unavailable: chronyd is not installed" >"$dir/status"; exit 0; fi
  if [ "$(id -u)" != 0 ]; then echo "unavailable: chronyd needs root to start" >"$dir/status"; exit 0; fi
  cat >"$dir/chrony.conf" <<CONF
local stratum 1
allow 127.0.0.1
port $port
bindaddress 127.0.0.1
cmdport 0
pidfile $dir/chronyd.pid
driftfile $dir/chrony.drift
CONF
  chmod 755 "$dir"
  if ! setpriv --bounding-set -sys_time --inh-caps -sys_time "$chronyd" -x -f "$dir/chrony.conf" >"$dir/chronyd.log" 2>&1; then
    echo "unavailable: chronyd did not start: $(tail -n 1 "$dir/chronyd.log")" >"$dir/status"; exit 0
  fi
  for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    if [ -s "$dir/chronyd.pid" ] && ss -uln 2>/dev/null | grep -q "127.0.0.1:$port "; then
      printf 'running\n%s\n' "$port" >"$dir/status"; exit 0
    fi
    sleep 0.25
  done
  echo "unavailable: chronyd is not listening on 127.0.0.1:$port" >"$dir/status"
  ;;
stop)
  if [ -s "$dir/chronyd.pid" ]; then
    pid=$(cat "$dir/chronyd.pid")
    kill "$pid" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  fi
  rm -f "$dir/chronyd.pid" "$dir/status"
  ;;
esac
exit 0
