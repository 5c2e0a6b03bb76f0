#!/usr/bin/env bash
# bus_world.sh DIR POLKIT [UNIT]: the first process of a bus world, which
# bus_lib.sh starts in a PID namespace of its own, so that when this ends,
# however it ends, the kernel ends every other process of the world. Starts
# the bus of DIR/bus.conf, polkit's stand-in in mode POLKIT and, with UNIT,
# systemd manager's stand-in with UNIT active; writes "ready" (or "failed:
# why") to DIR/state, then lives as long as the bus. The bus starts
# timedated on the first call, through bus_lib.sh's wrapper: without
# CAP_SYS_TIME, on the shared settable clock.
set -u
dir=$1 polkit=$2 unit=${3:-}
here=$(dirname "$0")
python=/usr/bin/python3
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/socket

# The namespace's name for bus_lib.sh, which finds the world's processes by it.
readlink /proc/self/ns/pid >"$dir/pidns"
fail() { echo "failed: $*" >"$dir/state"; exit 1; }
# bus METHOD-ARGS...: a call to the bus or to one on it, as root.
bus() { busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" --timeout=5 "$@"; }
# wait_name NAME PID: until NAME has an owner, for 10 s at most, while PID
# (the owner to be) runs.
wait_name() {
  local tries
  for tries in $(seq 200); do
    [ "$(bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s "$1" 2>/dev/null)" = "b true" ] &&
      return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
mock() { bus call org.freedesktop.PolicyKit1 /org/freedesktop/PolicyKit1/Authority org.freedesktop.DBus.Mock "$@" >/dev/null; }

dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=3 3>"$dir/address" >"$dir/dbus.out" 2>&1 &
daemon=$!
for tries in $(seq 200); do
  [ -s "$dir/address" ] && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.05
done
[ -s "$dir/address" ] || fail "dbus-daemon did not start: $(cat "$dir/dbus.out")"

if [ "$polkit" != none ]; then
  template=polkitd
  [ "$polkit" = no-agent ] && template=$here/polkitd_no_agent.py
  $python -m dbusmock --template "$template" --logfile "$dir/polkit.log" >"$dir/polkit.out" 2>&1 &
  wait_name org.freedesktop.PolicyKit1 $! || fail "polkit's stand-in did not start: $(cat "$dir/polkit.out")"
  case $polkit in
    grant) mock SetAllowed as 1 org.freedesktop.timedate1.set-time ;;
    delay) mock SetAllowed as 1 org.freedesktop.timedate1.set-time && mock SetDelay d 3 ;;
    hang) mock SetAllowed as 1 org.freedesktop.timedate1.set-time && mock SimulateHang b true ;;
  esac || fail "polkit's stand-in did not take mode $polkit"
fi
if [ -n "$unit" ]; then
  $python "$here/manager_stand_in.py" "$unit" >"$dir/manager.out" 2>&1 &
  wait_name org.freedesktop.systemd1 $! || fail "systemd manager's stand-in did not start: $(cat "$dir/manager.out")"
fi
echo ready >"$dir/state"
wait "$daemon"
