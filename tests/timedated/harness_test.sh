#!/usr/bin/env bash
# harness_test.sh SETTABLE_CLOCK RTC_GUARD [ROW...]: bus_lib.sh's bus worlds,
# a row of the table below each (all rows by default; a row may be named
# again): each starts a world of its own in a network namespace of its own,
# calls timedated's SetTime(STEP, relative, interactive) there as nobody (as
# root in one row), checks how the call ended, what the shared clock did,
# how timedated ran, and that nothing of the world is left. Needs root.
set -uo pipefail
SKIP=77
here=$(cd "$(dirname "$0")" && pwd)
bus_settable_clock=$1 bus_rtc_guard=$2
shift 2

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root (network namespaces, timedated as root, callers as nobody)"
  exit $SKIP
fi
for tool in /usr/lib/systemd/systemd-timedated dbus-daemon busctl strace ip setpriv unshare; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit $SKIP; }
done
/usr/bin/python3 -c 'import dbusmock, gi' 2>/dev/null || { echo "SKIP: python3-dbusmock is missing"; exit $SKIP; }

source "$here/bus_lib.sh"
# netns_guard alone, from the end-to-end library.
source <(sed -n '/^netns_guard() {$/,/^}$/p' "$here/../e2e/linux/e2e_lib.sh")
declare -F netns_guard >/dev/null || { echo "FAIL: no netns_guard in tests/e2e/linux/e2e_lib.sh"; exit 1; }

# timedated steps by STEP within a few µs (it counts in µs); the bound
# leaves room for a timedated preempted meanwhile, and stays far below the
# milliseconds that a call takes.
STEP_BOUND_NS=100000
CAP_SYS_TIME_BIT=25

# row         case               caller  STEP (µs)  how the call ends
ROWS="
grant         grant              nobody  5000000    ok
deny          deny               nobody  5000000    org.freedesktop.DBus.Error.AccessDenied
delay         delay              nobody  -2500000   ok
hang          hang               nobody  5000000    timeout
no-agent      no-agent           nobody  5000000    org.freedesktop.DBus.Error.InteractiveAuthorizationRequired
no-polkit     no-polkit          nobody  5000000    org.freedesktop.DBus.Error.AccessDenied
sync-active   sync-active        nobody  5000000    org.freedesktop.timedate1.AutomaticTimeSyncEnabled
no-timedated  no-timedated       nobody  5000000    org.freedesktop.DBus.Error.ServiceUnknown
failing       failing-timedated  nobody  5000000    org.freedesktop.DBus.Error.Spawn.ChildExited
no-bus        no-bus             nobody  5000000    no-connection
root          deny               root    5000000    ok
"

ns= work= failures=$(mktemp)
end_row() {
  [ -n "$work" ] && bus_world_stop "$work"
  [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
  ns= work=
}
trap 'end_row; rm -f "$failures"' EXIT
trap 'echo "ended by SIGTERM"; exit 143' TERM
trap 'echo "ended by SIGINT"; exit 130' INT

status_bits() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }
has_bit() { (( (16#$1 >> $2) & 1 )); }

# check_step MOVED_NS STEP_US [WHAT]: the clock moved by STEP.
check_step() {
  local error=$(( $1 - $2 * 1000 ))
  (( error <= STEP_BOUND_NS && -error <= STEP_BOUND_NS )) || echo "the clock moved by $1 ns, not ${2}000 ns"
  row_report+=", ${3:+$3 }step off by $error ns"
}
# wait_for SECONDS COMMAND...: until COMMAND succeeds, for SECONDS at most.
wait_for() {
  local tries
  for tries in $(seq $(( $1 * 20 ))); do
    "${@:2}" && return 0
    sleep 0.05
  done
  return 1
}

# as CALLER COMMAND...: in the row's namespace, as nobody without any
# capability, or as root without CAP_SYS_TIME.
as() {
  local caller=$1
  shift
  if [ "$caller" = root ]; then
    ip netns exec "$ns" setpriv --bounding-set -sys_time --inh-caps -sys_time env -i PATH=/usr/bin:/bin "$@"
  else
    ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all \
      env -i PATH=/usr/bin:/bin "$@"
  fi
}

# run_row NAME CASE CALLER STEP EXPECTED: the row's failures, a line each.
run_row() {
  local name=$1 case=$2 caller=$3 step=$4 expected=$5 trace= timeout=10
  [ "$case" = hang ] && timeout=2
  [ "$name" = grant ] && trace=--strace
  rows_run=$((rows_run + 1))
  ns=kelvor-bus-$$-$rows_run-$name
  work=$(mktemp -d /tmp/kelvor-bus.XXXXXX)
  chmod 755 "$work"
  netns_guard "$ns" "$work"
  ip netns add "$ns" && ip -n "$ns" link set lo up || { echo "cannot make network namespace $ns"; return; }
  bus_world_start "$ns" "$work" "$case" $trace 2>"$work/start.err" || { echo "no world: $(cat "$work/start.err")"; return; }

  local before after answer outcome took pid bits
  before=$(bus_clock_lead_ns "$bus_clock")
  answer=$(as "$caller" timeout 30 /usr/bin/python3 - "$bus_address" "$step" "$timeout" <"$here/set_time.py" 2>&1)
  after=$(bus_clock_lead_ns "$bus_clock")
  outcome=${answer%%[ :]*} took=${answer##* }
  [ "$outcome" = "$expected" ] || echo "the call ended with \"$answer\", not $expected"
  row_report="$outcome"
  [ "$outcome" = no-connection ] || row_report+=" in $took ms"

  if [ "$expected" = ok ]; then
    check_step $(( after - before )) "$step"
    [ "$(cat "$bus_clock_log" 2>/dev/null)" = "$after" ] || echo "timedated's settings: $(cat "$bus_clock_log" 2>&1)"
    grep -qx /dev/rtc "$bus_rtc_log" 2>/dev/null || echo "timedated tried no hardware clock: $(cat "$bus_rtc_log" 2>&1)"
    # What another process, as nobody, reads: the clock that timedated set.
    local real_before seen real_after
    real_before=$(date +%s%N)
    seen=$(as nobody LD_PRELOAD="$bus_clock_preload" KELVOR_CLOCK_SHARED="$bus_clock" date +%s%N)
    real_after=$(date +%s%N)
    (( seen >= real_before + after && seen <= real_after + after )) ||
      echo "a reader saw $seen, not $real_before..$real_after moved by $after ns"
    # Nobody but timedated sets it, not even root.
    as root LD_PRELOAD="$bus_clock_preload" KELVOR_CLOCK_SHARED="$bus_clock" date -s @1000000000 >/dev/null 2>&1 &&
      echo "a process other than timedated set the clock"
    [ "$(bus_clock_lead_ns "$bus_clock")" = "$after" ] || echo "the clock moved after timedated's setting"
  else
    [ "$after" = "$before" ] || echo "the clock moved by $(( after - before )) ns"
    [ ! -e "$bus_clock_log" ] || echo "timedated set the clock: $(cat "$bus_clock_log")"
  fi
  if [ "$case" = delay ]; then
    (( ${took%.*} >= 3000 )) || echo "the grant came after $took ms, before polkit's 3 s"
  fi
  # The grant that comes after the caller gave up still steps the clock.
  if [ "$case" = hang ]; then
    bus_polkit_release "$work" >/dev/null || echo "polkit did not release its checks"
    wait_for 5 test -s "$bus_clock_log" || echo "no step after polkit's late grant"
    check_step $(( $(bus_clock_lead_ns "$bus_clock") - before )) "$step" late
  fi

  # timedated asks polkit about a caller other than root, and about root not
  # at all.
  case $name in
    root) ! grep -q CheckAuthorization "$work/bus/polkit.log" || echo "timedated asked polkit for root" ;;
    grant | deny | delay | hang | no-agent)
      grep -q 'CheckAuthorization.*"org.freedesktop.timedate1.set-time"' "$work/bus/polkit.log" ||
        echo "timedated did not ask polkit for set-time: $(cat "$work/bus/polkit.log")" ;;
  esac

  # timedated, where it runs: on this bus alone, without CAP_SYS_TIME, under
  # both preloads.
  pid=$(bus_timedated_pid "$work")
  case $case in
    no-timedated | failing-timedated | no-bus) [ -z "$pid" ] || echo "timedated runs" ;;
    *)
      if [ -z "$pid" ]; then
        echo "timedated does not run"
      else
        for bits in CapBnd CapEff CapPrm CapInh CapAmb; do
          ! has_bit "$(status_bits "$pid" "$bits")" $CAP_SYS_TIME_BIT || echo "timedated has CAP_SYS_TIME in $bits"
        done
        tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "DBUS_SYSTEM_BUS_ADDRESS=$bus_address" ||
          echo "timedated is not on the test's bus"
        grep -q "$work/bus/settable_clock.so" "/proc/$pid/maps" && grep -q "$work/bus/rtc_guard.so" "/proc/$pid/maps" ||
          echo "timedated runs without the preloads"
      fi ;;
  esac
  # The trace: the hardware clock and the clock setting calls never reached
  # the kernel; timedated's own opens are there.
  if [ -n "$trace" ]; then
    grep -q 'openat(.*"/etc/' "$work/bus/timedated.strace" || echo "the trace of timedated is empty"
    ! grep -E '/dev/(misc/)?rtc|clock_settime\(|settimeofday\(|adjtimex\(\{modes=[^0]|clock_adjtime\(.*modes=[^0]' \
      "$work/bus/timedated.strace" || echo "timedated's calls above reached the kernel"
  fi

  # Nothing of the world is left.
  bus_world_stop "$work" 2>&1
  local left
  left=$(ip netns pids "$ns" 2>/dev/null)
  [ -z "$left" ] || echo "left in $ns: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")"
  left=$(pgrep -f "$work/bus")
  [ -z "$left" ] || echo "left with $work/bus: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")"
}

[ $# -gt 0 ] || set -- $(echo "$ROWS" | awk 'NF { print $1 }')
passed=0 failed=0 rows_run=0
for row in "$@"; do
  fields=$(echo "$ROWS" | awk -v row="$row" '$1 == row')
  [ -n "$fields" ] || { echo "no row $row"; failed=$((failed + 1)); continue; }
  row_report=
  run_row $fields >"$failures"
  if [ ! -s "$failures" ]; then
    echo "[$row] passed: $row_report"
    passed=$((passed + 1))
  else
    echo "[$row] FAIL ($row_report):"
    sed 's/^/  /' "$failures"
    [ -n "$work" ] && for log in world.out timedated.out polkit.out manager.out; do
      [ -s "$work/bus/$log" ] && { echo "  --- $log"; tail -n 15 "$work/bus/$log" | sed 's/^/  /'; }
    done
    failed=$((failed + 1))
  fi
  end_row
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
