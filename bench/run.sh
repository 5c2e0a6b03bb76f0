#!/usr/bin/env bash
# Kelvor's benchmark: builds both programs and the bench helpers, serves time
# from a local chronyd in a network namespace of its own, measures fetches,
# whole-process queries (beside ntpdig), the offset's error over played paths
# (beside ntpdig), the PC clock after Adjust under a settable clock of the
# process's own (beside ntpdig -S), the window's start and idle cost, memory
# and sizes, and prints one table. Needs root for the namespace;
# nothing it runs may set the clock (no CAP_SYS_TIME anywhere, chronyd -x).
#
#   bench/run.sh    (KELVOR_BENCH_RUNS, KELVOR_BENCH_WINDOWS, KELVOR_BENCH_IDLE_SECONDS,
#                    KELVOR_BENCH_ADJUST_RUNS)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${KELVOR_BENCH_RUNS:-9}
windows=${KELVOR_BENCH_WINDOWS:-5}
idle_seconds=${KELVOR_BENCH_IDLE_SECONDS:-30}
# The offset-error rows: the fake server's lead over the PC clock, and the
# round trips of its even paths.
offset_lead=0.58
offset_rtts="0 20 60 95"
# The rows of the PC clock after Adjust: the fake servers' leads, the round
# trips of their even paths, and the runs of each program for each.
adjust_leads="5.4 -2.45 7.51 0.52 -0.48"
adjust_rtts="0 20 60"
adjust_runs=${KELVOR_BENCH_ADJUST_RUNS:-3}

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/run.sh: run as root (it makes a network namespace of its own)" >&2
  exit 1
fi
# shellcheck source=../scripts/deps.sh
. "$root/scripts/deps.sh"
kelvor_install_deps "$root/scripts/packages.txt"
# chronyd is unpacked, never installed (an installed chrony is the machine's
# time service): the same one whether or not this machine has chrony.
"$root/tests/interop/fetch_deb.sh" chrony usr/sbin/chronyd "$root/build/chrony" >&2
chronyd=$root/build/chrony/root/usr/sbin/chronyd

say() { echo "bench: $*" >&2; }

linux_build=$root/build/bench-linux
windows_build=$root/build/bench-windows
say "building both programs (MinSizeRel, as the presets)"
cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=MinSizeRel -DKELVOR_GUI=ON -DKELVOR_TESTS=OFF \
  -DKELVOR_BENCH=ON >/dev/null
cmake --build "$linux_build" -j8 >/dev/null
cmake -S "$root" -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DKELVOR_TESTS=OFF -DKELVOR_BENCH=ON >/dev/null
cmake --build "$windows_build" -j8 >/dev/null

ns=kelvor-bench-$$
tmp=$(mktemp -d /tmp/kelvor-bench.XXXXXX)
chmod 755 "$tmp"
pids=()
wine_ready=

cleanup() {
  set +e
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  if [ -n "$wine_ready" ]; then
    ip netns exec "$ns" env WINEPREFIX="$tmp/wine" wineserver -k 2>/dev/null
  fi
  local waited
  for pid in "${pids[@]}"; do
    for waited in 1 2 3 4 5 6 7 8 9 10 11; do
      kill -0 "$pid" 2>/dev/null || break
      [ "$waited" -eq 11 ] && kill -9 "$pid" 2>/dev/null
      sleep 0.2
    done
  done
  [ -n "${bus_address:-}" ] && bus_world_stop "$tmp"
  ip netns del "$ns" 2>/dev/null
  rm -rf "/etc/netns/$ns" "$tmp"
}
trap cleanup EXIT

# Everything below runs inside the namespace and without the right to set
# the clock; the Linux window also as nobody, with no capabilities at all.
run() { ip netns exec "$ns" setpriv --bounding-set -sys_time --inh-caps -sys_time "$@"; }
run_nobody() {
  ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
    --bounding-set=-all "$@"
}
# In the background, recorded for the clean-up: `ip netns exec` and setpriv
# exec the command, so $! is the command's own process.
run_background() {
  ip netns exec "$ns" setpriv --bounding-set -sys_time --inh-caps -sys_time "$@" &
  pids+=($!)
}
run_wine() { run env -u TZ WINEPREFIX="$tmp/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" "$@"; }

say "network namespace $ns, chronyd on 127.0.0.1:123"
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
mkdir -p "/etc/netns/$ns"
printf '127.0.0.1 localhost\n127.0.0.1 pool.ntp.org time.cloudflare.com time.nist.gov\n' >"/etc/netns/$ns/hosts"

mkdir "$tmp/chrony"
# Every path that chronyd would take from its package is given: no command
# socket, pid file here; it drops to nobody once port 123 is bound.
cat >"$tmp/chrony/chrony.conf" <<EOF
local stratum 1
allow 127.0.0.1
bindaddress 127.0.0.1
port 123
cmdport 0
bindcmdaddress /
pidfile $tmp/chrony/chronyd.pid
EOF
run_background "$chronyd" -u nobody -x -n -f "$tmp/chrony/chrony.conf" >"$tmp/chronyd.log" 2>&1
for attempt in $(seq 1 20); do
  run ntpdig -t 1 127.0.0.1 >/dev/null 2>&1 && break
  if [ "$attempt" -eq 20 ]; then
    say "chronyd does not answer"; cat "$tmp/chronyd.log" >&2; exit 1
  fi
  sleep 0.5
done

display=
for number in $(seq 90 150); do
  if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
    display=:$number
    break
  fi
done
[ -n "$display" ] || { say "no free X display number"; exit 1; }
run_background Xvfb "$display" -nolisten tcp -ac -screen 0 1024x768x24 >"$tmp/xvfb.log" 2>&1
for attempt in $(seq 1 50); do
  run env DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break
  [ "$attempt" -eq 50 ] && { say "Xvfb did not start"; exit 1; }
  sleep 0.2
done

# What nobody runs must be readable by nobody.
mkdir -p "$tmp/bin" "$tmp/home"
cp "$linux_build/kelvor" "$linux_build/bench/kelvor_bench_window_shown" "$linux_build/bench/kelvor_bench_fetch" "$tmp/bin/"
chmod 755 "$tmp/bin" "$tmp/bin/"*
chown nobody: "$tmp/home"

say "Wine prefix (wineserver inside the namespace, so Wine's sockets are too)"
# A persistent wineserver first, so that every Wine process below finds it.
mkdir "$tmp/wine"
wine_ready=1
run_wine wineserver -p </dev/null >/dev/null 2>&1
run_wine wineboot -i </dev/null >/dev/null 2>&1

timed=$linux_build/bench/kelvor_bench_run_timed
fetch_linux=$linux_build/bench/kelvor_bench_fetch
fetch_windows=$windows_build/bench/kelvor_bench_fetch.exe
# Wine's console output ends its lines with CR.
crlf() { tr -d '\r'; }

say "fetches in process ($runs each, after one warm-up)"
run "$fetch_linux" fetch 1 >/dev/null
run "$fetch_linux" fetch "$runs" >"$tmp/fetch-linux"
run_wine wine "$fetch_windows" fetch 1 </dev/null >/dev/null
run_wine wine "$fetch_windows" fetch "$runs" </dev/null | crlf >"$tmp/fetch-windows"
run "$fetch_linux" rtt "$runs" pool.ntp.org >"$tmp/rtt-linux"
run_wine wine "$fetch_windows" rtt "$runs" pool.ntp.org </dev/null | crlf >"$tmp/rtt-windows"

say "offset error: a fake server $offset_lead s ahead, even paths of ${offset_rtts// /, } ms"
fake=$linux_build/tests/support/fake_sntp_server
# start_fake ADDRESS LEAD RTT: a fake server on ADDRESS:123, LEAD seconds
# ahead, on an even path of RTT ms. A fresh address for each, so that no
# server has to free the port first.
start_fake() {
  local half attempt
  half=$(awk -v rtt="$3" 'BEGIN { print rtt / 2 }')
  run_background "$fake" "$1" 123 --offset "$2" --delay "$half" --return "$half" >"$tmp/fake-$1.out" 2>&1
  for attempt in $(seq 1 50); do
    grep -q ready "$tmp/fake-$1.out" && return 0
    sleep 0.1
  done
  say "the fake server on $1 did not start"
  exit 1
}
address=1
for rtt in $offset_rtts; do
  address=$((address + 1))
  start_fake "127.0.0.$address" "$offset_lead" "$rtt"
  run "$fetch_linux" offset "$runs" "127.0.0.$address" >"$tmp/offset-linux-$rtt"
  run_wine wine "$fetch_windows" offset "$runs" "127.0.0.$address" </dev/null | crlf >"$tmp/offset-windows-$rtt"
  for _ in $(seq 1 "$runs"); do
    # "DATE TIME (+0000) +0.580048 +/- ... HOST s2 no-leap": the offset in s.
    run ntpdig -t 2 "127.0.0.$address" | awk '{ printf "%.3f\n", $4 * 1000 }' >>"$tmp/offset-ntpdig-$rtt"
  done
done

say "PC clock error after Adjust: settable clock, leads ${adjust_leads// /, } s, round trips ${adjust_rtts// /, } ms"
# Each program sets the clock of its own process only (tests/support's
# settable clock, LD_PRELOAD), which logs the process's lead over the real
# clock; the error is that lead less the server's. Through timedated, kelvor
# runs as nobody, whose own setting the clock refuses, and Debian's
# systemd-timedated on a private bus (tests/timedated/bus_lib.sh: without
# CAP_SYS_TIME, polkit's stand-in granting) steps a clock that the two share.
settable=$linux_build/tests/support/libsettable_clock.so
# shellcheck source=../tests/timedated/bus_lib.sh
. "$root/tests/timedated/bus_lib.sh"
bus_settable_clock=$settable bus_rtc_guard=$linux_build/tests/support/librtc_guard.so
bus_world_start "$ns" "$tmp" grant || { say "the private bus with timedated did not start"; exit 1; }
address=0
for rtt in $adjust_rtts; do
  for lead in $adjust_leads; do
    address=$((address + 1))
    start_fake "127.0.2.$address" "$lead" "$rtt"
    for _ in $(seq 1 "$adjust_runs"); do
      for program in linux timedated ntpdig; do
        rm -f "$tmp/clock.log"
        if [ "$program" = linux ]; then
          run env LD_PRELOAD="$settable" KELVOR_CLOCK_LOG="$tmp/clock.log" "$fetch_linux" adjust "127.0.2.$address" || true
        elif [ "$program" = timedated ]; then
          head -c 8 /dev/zero >"$bus_clock"  # the shared clock back on the real one
          run_nobody env DBUS_SYSTEM_BUS_ADDRESS="$bus_address" LD_PRELOAD="$bus_clock_preload" \
            KELVOR_CLOCK_SHARED="$bus_clock" "$tmp/bin/kelvor_bench_fetch" adjust "127.0.2.$address" || true
          [ "$(bus_clock_lead_ns "$bus_clock")" = 0 ] || bus_clock_lead_ns "$bus_clock" >"$tmp/clock.log"
        else
          run env LD_PRELOAD="$settable" KELVOR_CLOCK_LOG="$tmp/clock.log" ntpdig -S -t 2 "127.0.2.$address" \
            >/dev/null || true
        fi
        if [ -s "$tmp/clock.log" ]; then
          awk -v lead="$lead" '{ printf "%.3f\n", ($1 - lead * 1e9) / 1e6 }' "$tmp/clock.log" >>"$tmp/adjust-$program-$rtt"
        else
          echo failed >>"$tmp/adjust-$program-$rtt"
        fi
      done
    done
  done
done

say "one query as a whole process: kelvor and ntpdig, interleaved"
for _ in $(seq 1 "$runs"); do
  run "$timed" 1 ntpdig 127.0.0.1 >>"$tmp/proc-ntpdig"
  run "$timed" 1 "$fetch_linux" once 127.0.0.1 >>"$tmp/proc-linux"
  run_wine "$timed" 1 wine "$fetch_windows" once 127.0.0.1 >>"$tmp/proc-windows"
done

say "start to window shown ($windows windows per build), then ${idle_seconds}s idle"
# One window of each first, unmeasured: the first start fills font caches.
read -r pid _ < <(run_nobody env -u TZ DISPLAY="$display" HOME="$tmp/home" \
  "$tmp/bin/kelvor_bench_window_shown" Kelvor 20000 "$tmp/bin/kelvor")
[ -n "$pid" ] && pids+=("$pid") && kill "$pid"
read -r pid _ < <(run_wine env DISPLAY="$display" \
  "$tmp/bin/kelvor_bench_window_shown" Kelvor 60000 wine "$windows_build/kelvor.exe")
[ -n "$pid" ] && pids+=("$pid") && kill "$pid"
linux_pids=()
windows_pids=()
for _ in $(seq 1 "$windows"); do
  read -r pid ms < <(run_nobody env -u TZ DISPLAY="$display" HOME="$tmp/home" \
    "$tmp/bin/kelvor_bench_window_shown" Kelvor 20000 "$tmp/bin/kelvor")
  [ -n "$pid" ] || { say "the Linux window did not start"; exit 1; }
  pids+=("$pid")
  linux_pids+=("$pid")
  echo "$ms" >>"$tmp/start-linux"
  read -r pid ms < <(run_wine env DISPLAY="$display" \
    "$tmp/bin/kelvor_bench_window_shown" Kelvor 30000 wine "$windows_build/kelvor.exe")
  [ -n "$pid" ] || { say "the Wine window did not start"; exit 1; }
  pids+=("$pid")
  windows_pids+=("$pid")
  echo "$ms" >>"$tmp/start-windows"
done
for pid in "${windows_pids[@]}"; do
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = kelvor.exe ] || { say "process $pid is not kelvor.exe"; exit 1; }
done
# Let the first fetch of every window end before the idle span starts.
sleep 3

# CPU nanoseconds (schedstat) and context switches, over all threads.
sample() {
  local pid=$1 cpu=0 switches=0 task value
  for task in /proc/"$pid"/task/*; do
    # A thread may end while it is being read.
    read -r value _ 2>/dev/null <"$task/schedstat" || continue
    cpu=$((cpu + value))
    value=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n + 0 }' \
      "$task/status" 2>/dev/null) || continue
    switches=$((switches + value))
  done
  echo "$cpu $switches"
}
declare -A before
for pid in "${linux_pids[@]}" "${windows_pids[@]}"; do
  before[$pid]=$(sample "$pid")
done
sleep "$idle_seconds"
for pid in "${linux_pids[@]}" "${windows_pids[@]}"; do
  read -r cpu0 switches0 <<<"${before[$pid]}"
  read -r cpu1 switches1 < <(sample "$pid")
  hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
  case " ${linux_pids[*]} " in *" $pid "*) build=linux ;; *) build=windows ;; esac
  echo "$((cpu1 - cpu0)) $((switches1 - switches0)) $hwm" >>"$tmp/idle-$build"
done

exe=$windows_build/kelvor.exe
strip -o "$tmp/kelvor-stripped" "$linux_build/kelvor"
i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ { print $3 }' | sort | tr '\n' ' ' >"$tmp/exe-imports"
i686-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' && echo debug >"$tmp/exe-debug" || true

python3 - "$tmp" "$runs" "$windows" "$idle_seconds" "$exe" "$linux_build/kelvor" "$tmp/kelvor-stripped" \
  "$offset_lead" "$offset_rtts" "$adjust_rtts" "$adjust_leads" "$adjust_runs" <<'EOF'
import os, statistics, sys
tmp, runs, windows, idle, exe, linux, linux_stripped, lead, rtts, adjust_rtts, adjust_leads, adjust_runs = sys.argv[1:]

def rows(name):
    path = os.path.join(tmp, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.split() for line in f if line.strip()]

def col(name, index=0, scale=1.0):
    return [float(r[index]) * scale for r in rows(name) if r[index] not in ("timeout", "failed")]

def fig(values, unit, digits=1):
    if not values:
        return "n/a"
    fmt = "%%.%df" % digits
    unit = " " + unit if unit else ""
    return (fmt + "%s [" + fmt + "-" + fmt + "]") % (statistics.median(values), unit, min(values), max(values))

def slots(values):
    # The wait's slots are 100 ms each from the send; a reply is taken in
    # the slot it arrives in.
    counts = {}
    for ms in values:
        p = 1 + int(ms // 100)
        counts[p] = counts.get(p, 0) + 1
    return ", ".join("slot %d: %d/%d" % (p, n, len(values)) for p, n in sorted(counts.items()))

def failures(name):
    bad = sum(1 for r in rows(name) if r[2] != "0")
    return "" if bad == 0 else " (%d failed)" % bad

fetch_l, fetch_w = col("fetch-linux"), col("fetch-windows")
rtt_l, rtt_w = col("rtt-linux"), col("rtt-windows")
proc_l, proc_w, proc_n = col("proc-linux"), col("proc-windows"), col("proc-ntpdig")
rss_l, rss_w, rss_n = col("proc-linux", 1, 1/1024), col("proc-windows", 1, 1/1024), col("proc-ntpdig", 1, 1/1024)
start_l, start_w = col("start-linux"), col("start-windows")
cpu_l, cpu_w = col("idle-linux", 0, 1e-6), col("idle-windows", 0, 1e-6)
wake_l, wake_w = col("idle-linux", 1), col("idle-windows", 1)
hwm_l, hwm_w = col("idle-linux", 2, 1/1024), col("idle-windows", 2, 1/1024)

def error(name):
    # |measured - true| in ms: median and worst.
    errors = [abs(v - float(lead) * 1000) for v in col(name)]
    if not errors:
        return "n/a"
    return "%.1f ms, worst %.1f ms" % (statistics.median(errors), max(errors))

def adjust_error(name):
    # |the process's clock after the setting - the server's| in ms.
    errors = [abs(v) for v in col(name)]
    failed = sum(1 for r in rows(name) if r[0] == "failed")
    if not errors:
        return "n/a"
    return "%.2f ms, worst %.2f ms%s" % (statistics.median(errors), max(errors),
                                          " (%d not set)" % failed if failed else "")

def ratio(ntpdig, kelvor):
    if not ntpdig or not kelvor:
        return "n/a"
    return "%.2fx" % (statistics.median(ntpdig) / statistics.median(kelvor))

imports = open(os.path.join(tmp, "exe-imports")).read().strip()
stripped = "not stripped" if os.path.exists(os.path.join(tmp, "exe-debug")) else "stripped"
exe_size = os.path.getsize(exe)
goal = "within" if exe_size <= 65536 else "OVER"

table = [
    ("", "kelvor (Linux)", "kelvor.exe (Wine)", "ntpdig"),
    ("Fetch in process, call to offset published", fig(fetch_l, "ms"), fig(fetch_w, "ms"), ""),
    ("  slot that took the reply", slots(fetch_l), slots(fetch_w), ""),
    ("Bare exchange, send to reply arrived", fig(rtt_l, "ms", 3), fig(rtt_w, "ms", 3), ""),
    ("One query as a whole process (127.0.0.1)", fig(proc_l, "ms") + failures("proc-linux"),
     fig(proc_w, "ms") + failures("proc-windows"), fig(proc_n, "ms") + failures("proc-ntpdig")),
    ("  ntpdig time / kelvor time", ratio(proc_n, proc_l), ratio(proc_n, proc_w), ""),
    ("  peak resident memory of that process", fig(rss_l, "MiB"), fig(rss_w, "MiB"), fig(rss_n, "MiB")),
] + [
    ("Offset error, even path, round trip %s ms" % rtt, error("offset-linux-" + rtt),
     error("offset-windows-" + rtt), error("offset-ntpdig-" + rtt))
    for rtt in rtts.split()
] + [
    ("PC clock error after Adjust, round trip %s ms" % rtt, adjust_error("adjust-linux-" + rtt), "",
     adjust_error("adjust-ntpdig-" + rtt))
    for rtt in adjust_rtts.split()
] + [
    ("  through timedated, as a user, round trip %s ms" % rtt, adjust_error("adjust-timedated-" + rtt), "", "")
    for rtt in adjust_rtts.split()
] + [
    ("Process start to window shown", fig(start_l, "ms"), fig(start_w, "ms"), ""),
    ("Idle window, CPU time over %s s" % idle, fig(cpu_l, "ms", 2), fig(cpu_w, "ms", 2), ""),
    ("Idle window, wake-ups over %s s" % idle, fig(wake_l, "", 0), fig(wake_w, "", 0), ""),
    ("Window, peak resident memory (VmHWM)", fig(hwm_l, "MiB"), fig(hwm_w, "MiB"), ""),
    ("Program size", "%d B (stripped %d B)" % (os.path.getsize(linux), os.path.getsize(linux_stripped)),
     "%d B, %s, %s 64 KiB" % (exe_size, stripped, goal), ""),
    ("  kelvor.exe imports", "", imports, ""),
]
widths = [max(len(r[i]) for r in table) for i in range(4)]
print("Kelvor benchmark: local chronyd (stratum 1) in a network namespace; median [min-max]")
print("of %s runs per figure, %s windows per build; wake-ups = voluntary + involuntary" % (runs, windows))
print("context switches of all the process's threads; Wine figures are the kelvor.exe process only.")
print("Offset error: |offset measured before rounding - the fake server's true lead of %s s|," % lead)
print("median and worst of %s exchanges per path." % runs)
print("PC clock error after Adjust: |the clock set - the fake server's time|, under a clock of the")
print("process's own (LD_PRELOAD), median and worst of %s runs at each lead of %s s; ntpdig with -S."
      % (adjust_runs, ", ".join(adjust_leads.split())))
print()
for i, r in enumerate(table):
    print("  ".join(r[j].ljust(widths[j]) for j in range(4)).rstrip())
    if i == 0:
        print("  ".join("-" * widths[j] for j in range(4)))
EOF
