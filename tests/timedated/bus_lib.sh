# bus_lib.sh: a private system bus with Debian's own systemd-timedated on it,
# for the tests that set the clock through timedated. Sourced by test scripts
# that run as root; bus_world.sh and the stand-ins lie beside it.
#
#   bus_world_start NS DIR CASE [--strace]
#       Starts a bus world in network namespace NS, which the caller has
#       made and guards (netns_guard), its files in DIR/bus; DIR must be
#       searchable by every user that connects. CASE is one of
#         grant deny delay hang   polkit (python-dbusmock's polkitd) grants,
#                                 denies, grants after 3 s, or answers
#                                 only at bus_polkit_release (a grant)
#         no-agent                polkit answers as with no agent to ask
#                                 the user
#         no-polkit               nothing owns polkit's name
#         sync-active             grant, and systemd's manager (a stand-in)
#                                 reports systemd-timesyncd.service active
#         no-timedated            grant, no service file for timedated
#         failing-timedated       grant, timedated's activation fails
#         no-bus                  nothing listens at bus_address
#       timedated is started by the bus at the first call to it, as root
#       without CAP_SYS_TIME, setting the shared clock, with the hardware
#       clock out of its reach; --strace traces its calls on files and
#       clocks into DIR/bus/timedated.strace. Needs bus_settable_clock and
#       bus_rtc_guard: the paths of the two preloads of tests/support.
#       Sets:
#         bus_address        the bus, for DBUS_SYSTEM_BUS_ADDRESS
#         bus_clock          the shared clock, for KELVOR_CLOCK_SHARED
#         bus_clock_preload  the settable clock, loadable by any user, for
#                            LD_PRELOAD (with KELVOR_CLOCK_SHARED=$bus_clock)
#         bus_clock_log      each lead that timedated set, in ns, a line each
#         bus_rtc_log        each hardware clock that timedated tried to
#                            open, a line each
#         bus_timedated_log  timedated's output, at debug level
#       Returns 1, saying why on stderr, when the world does not start.
#   bus_world_stop DIR      ends every process of the world, if any;
#                           returns 1, and names them on stderr, if any is
#                           left after 5 s
#   bus_world_pids DIR      the world's running processes (pids as this
#                           shell sees them), a line each
#   bus_polkit_release DIR  answers the checks that polkit holds (hang)
#   bus_timedated_pid DIR   timedated's pid, empty while it does not run
#   bus_clock_lead_ns FILE  the shared clock's lead over the real one, in ns
#
# A program under test, in NS as any user, reaches that timedated and reads
# the clock that it sets with
#   env DBUS_SYSTEM_BUS_ADDRESS="$bus_address" LD_PRELOAD="$bus_clock_preload" \
#     KELVOR_CLOCK_SHARED="$bus_clock" PROGRAM
# and its own settings of the clock fail with EPERM.
#
# The world runs in a PID namespace of its own, under the process in
# DIR/bus/world.pid (unshare): ending that ends the whole world, timedated
# included, at once. Each world is its own, so that worlds run side by side.

bus_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bus_world_start() {
  local ns=$1 dir=$2/bus case=$3 trace=${4:-} polkit=grant unit= service=timedated tries
  case $case in
    grant | deny | delay | hang | no-agent) polkit=$case ;;
    no-polkit) polkit=none ;;
    sync-active) unit=systemd-timesyncd.service ;;
    no-timedated) service= ;;
    failing-timedated) service=/bin/false ;;
    no-bus) ;;
    *) echo "bus_world_start: no case $case" >&2; return 1 ;;
  esac
  for tool in dbus-daemon busctl setpriv unshare /usr/lib/systemd/systemd-timedated; do
    command -v "$tool" >/dev/null || { echo "bus_world_start: $tool is missing" >&2; return 1; }
  done
  [ -f "${bus_settable_clock:-}" ] && [ -f "${bus_rtc_guard:-}" ] ||
    { echo "bus_world_start: bus_settable_clock and bus_rtc_guard must name the preloads" >&2; return 1; }
  # The bus's configuration and service file take the paths unquoted.
  case $dir in *[!A-Za-z0-9/._-]*) echo "bus_world_start: $dir: only [A-Za-z0-9/._-] please" >&2; return 1 ;; esac

  mkdir -p "$dir/services" && chmod 755 "$dir" || return 1
  cp "$bus_settable_clock" "$dir/settable_clock.so" && cp "$bus_rtc_guard" "$dir/rtc_guard.so" &&
    chmod 644 "$dir/settable_clock.so" "$dir/rtc_guard.so" || return 1
  head -c 8 /dev/zero >"$dir/clock" && chmod 644 "$dir/clock" || return 1
  bus_address=unix:path=$dir/socket
  bus_clock=$dir/clock
  bus_clock_preload=$dir/settable_clock.so
  bus_clock_log=$dir/clock.log
  bus_rtc_log=$dir/rtc.log
  bus_timedated_log=$dir/timedated.out
  [ "$case" = no-bus ] && return 0

  local tracer=
  [ "$trace" = --strace ] && tracer="strace -f -qq --seccomp-bpf -o $dir/timedated.strace \
-e trace=%file,clock_settime,settimeofday,clock_adjtime,adjtimex"
  cat >"$dir/timedated.sh" <<SCRIPT
#!/bin/sh
# systemd-timedated as the bus starts it: without CAP_SYS_TIME, on this bus
# alone, the setter of the shared clock, kept from the hardware clock.
exec env -i PATH=/usr/bin:/bin DBUS_SYSTEM_BUS_ADDRESS=$bus_address \\
  LD_PRELOAD="$dir/settable_clock.so $dir/rtc_guard.so" \\
  KELVOR_CLOCK_SHARED=$bus_clock KELVOR_CLOCK_SETTER=1 KELVOR_CLOCK_LOG=$bus_clock_log KELVOR_RTC_LOG=$bus_rtc_log \\
  SYSTEMD_TIMEDATED_NTP_SERVICES=$unit SYSTEMD_LOG_LEVEL=debug SYSTEMD_LOG_TARGET=console \\
  setpriv --bounding-set -sys_time --inh-caps -sys_time $tracer /usr/lib/systemd/systemd-timedated >>$bus_timedated_log 2>&1
SCRIPT
  chmod 755 "$dir/timedated.sh"
  [ "$service" = timedated ] && service=$dir/timedated.sh
  [ -n "$service" ] && printf '[D-BUS Service]\nName=org.freedesktop.timedate1\nExec=%s\n' "$service" \
    >"$dir/services/org.freedesktop.timedate1.service"
  bus_config "$dir" >"$dir/bus.conf"

  ip netns exec "$ns" unshare --pid --fork --kill-child --mount-proc \
    setpriv --bounding-set -sys_time --inh-caps -sys_time \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$dir" "$bus_lib_dir/bus_world.sh" "$dir" "$polkit" "$unit" \
    </dev/null >"$dir/world.out" 2>&1 &
  # Disowned: the shell reaps it when it ends, and says nothing.
  local world=$! init
  disown "$world"
  echo "$world $(bus_start_time "$world")" >"$dir/world.pid"
  for tries in $(seq 400); do
    [ -s "$dir/state" ] && break
    kill -0 "$world" 2>/dev/null || break
    sleep 0.05
  done
  # The namespace's first process, as this shell sees it: the namespace
  # lives as long as it does.
  init=$(pgrep -P "$world" | head -n1)
  [ -n "$init" ] && echo "$init $(bus_start_time "$init")" >"$dir/init.pid"
  if [ "$(cat "$dir/state" 2>/dev/null)" != ready ]; then
    echo "bus_world_start: $(cat "$dir/state" 2>/dev/null || echo "no answer in 20 s") $(cat "$dir/world.out")" >&2
    bus_world_stop "$2"
    return 1
  fi
}

# The system bus's own policy, as Debian's system.conf has it, and the
# services' policies that Debian installs; polkit's stand-in runs as root.
bus_config() {
  local dir=$1
  cat <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$bus_address</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
    <allow own="org.freedesktop.PolicyKit1"/>
  </policy>
  <!-- As polkit's own policy, which only polkitd's package installs. -->
  <policy context="default">
    <allow send_destination="org.freedesktop.PolicyKit1"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
CONFIG
}

bus_world_stop() {
  local dir=$1/bus world tries
  [ -e "$dir/world.pid" ] || return 0
  # unshare ignores SIGTERM while its child runs; at its end the kernel
  # kills its child, the namespace's first process, and with it the rest.
  world=$(bus_running "$dir/world.pid") && kill -KILL "$world" 2>/dev/null
  for tries in $(seq 100); do
    [ -z "$(bus_world_pids "$1")" ] && break
    sleep 0.05
  done
  if [ -n "$(bus_world_pids "$1")" ]; then
    echo "bus_world_stop: still running: $(bus_world_pids "$1" | while read -r pid; do
      echo -n "$pid $(cat "/proc/$pid/comm" 2>/dev/null); "; done)" >&2
    return 1
  fi
  # Never asked for again, their pids free for others.
  rm -f "$dir/world.pid" "$dir/init.pid"
}

# The start time of process PID (field 22 of stat, counted after the command
# name's closing parenthesis), empty once it has ended and waits to be reaped.
bus_start_time() {
  local rest
  rest=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) && [ "${rest%% *}" != Z ] && echo "$rest" | cut -d' ' -f20
}

# bus_running FILE: the pid that FILE holds, with its start time, while that
# process runs; fails otherwise.
bus_running() {
  local pid start
  read -r pid start 2>/dev/null <"$1" && [ -n "$start" ] && [ "$(bus_start_time "$pid")" = "$start" ] && echo "$pid"
}

# The world's first process (unshare) and, while the namespace's first
# process runs, every process in the namespace, which the world wrote down
# as it started ("pid:[INODE]"): those whose ns/pid has that inode. (Once the
# namespace has ended, another may take its inode.)
bus_world_pids() {
  local ns pid
  bus_running "$1/bus/world.pid"
  bus_running "$1/bus/init.pid" >/dev/null || return 0
  ns=$(tr -dc 0-9 <"$1/bus/pidns" 2>/dev/null) && [ -n "$ns" ] || return 0
  for pid in $(stat -L -c '%i %n' /proc/[0-9]*/ns/pid 2>/dev/null | awk -v ns="$ns" -F '[ /]' '$1 == ns { print $4 }'); do
    [ -n "$(bus_start_time "$pid")" ] && echo "$pid"
  done
}

bus_polkit_release() {
  busctl --address="unix:path=$1/bus/socket" --timeout=5 call org.freedesktop.PolicyKit1 \
    /org/freedesktop/PolicyKit1/Authority org.freedesktop.DBus.Mock ReleaseHangingCalls
}

bus_timedated_pid() {
  local pid
  for pid in $(bus_world_pids "$1"); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = /usr/lib/systemd/systemd-timedated ] && echo "$pid"
  done
}

# A native int64_t; each setting writes it whole, in one store.
bus_clock_lead_ns() {
  od -An -t d8 -N 8 "$1" | tr -d ' '
}
