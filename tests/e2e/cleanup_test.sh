#!/usr/bin/env bash
# cleanup_test.sh linux RUN_E2E KELVOR FAKE_SNTP_SERVER CLOSE_WINDOW ARTIFACTS_DIR FIELD_SAMPLER SETTABLE_CLOCK
# cleanup_test.sh wine RUN_E2E KELVOR_EXE PROBE_EXE FAKE_SNTP_SERVER TEMPLATE WORK_DIR ARTIFACT_DIR
# What an end-to-end case leaves behind, given RUN_E2E and its arguments
# after the case's name. A Linux case killed with SIGKILL, with every process
# under it as ctest kills a test past its TIMEOUT, or alone, leaves no
# network namespace, /etc/netns entry, work folder or process of its run. A
# Wine case that ends, or is ended by SIGTERM (the signal of its own
# deadline, which comes before ctest's), leaves no cases/NAME folder in
# WORK_DIR. Needs root (else 77).
set -uo pipefail

part=$1 run_e2e=$2
shift 2
run_args=("$@")
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root (the cases make namespaces)"
  exit 77
fi
tmp=$(mktemp -d /tmp/kelvor-cleanup-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# poll MS COMMAND...: COMMAND every 50 ms until it holds, for up to MS.
poll() {
  local deadline=$(( $(now_ms) + $1 ))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
# The start time of process PID, which a later process with that pid does
# not share (field 22 of stat, counted after the command name); nothing for
# a process that has ended, which may wait a while to be reaped (state Z).
started() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '$1 != "Z" { print $20 }'; }
# As ctest ends a test past its TIMEOUT (kwsys's process kill): PID stopped,
# so that it starts no more, each of its children ended the same way, then
# PID killed.
kill_tree() {
  local child
  kill -STOP "$1" 2>/dev/null
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do kill_tree "$child"; done
  kill -KILL "$1" 2>/dev/null
}

# --- Linux: killed ----------------------------------------------------------

# The programs that run in namespace NS, a line each.
programs_in() {
  local pid
  for pid in $(ip netns pids "$1" 2>/dev/null); do basename "$(readlink "/proc/$pid/exe" 2>/dev/null)"; done
}
# All of the case's processes are up: Xvfb, the three fake servers, strace
# and kelvor under it.
all_up() {
  local seen want
  seen=$(programs_in "$ns")
  for want in Xvfb strace kelvor; do grep -qx "$want" <<<"$seen" || return 1; done
  [ "$(grep -cx fake_sntp_server <<<"$seen")" -eq 3 ]
}
# What is left of the run, a line each: its namespace, /etc/netns entry and
# work folder; the processes it ran ($tmp/running: pid, start time, program);
# any other process that names the namespace or the folder (the guard). Read
# with builtins: it is polled.
leftovers() {
  local pid start program args=()
  local -A ran=()
  ip netns list | awk -v ns="$ns" '$1 == ns { found = 1 } END { exit !found }' && echo "the network namespace $ns"
  [ -e "/etc/netns/$ns" ] && echo "/etc/netns/$ns"
  [ -e "$work" ] && echo "the work folder $work"
  while read -r pid start program; do
    ran[$pid]=1
    [ "$(started "$pid")" = "$start" ] && echo "$program (pid $pid)"
  done <"$tmp/running"
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ -n "${ran[$pid]:-}" ] && continue
    mapfile -d '' args 2>/dev/null <"/proc/$pid/cmdline" || continue
    [[ ${args[*]} == *"$ns"* || ( -n $work && ${args[*]} == *"$work"* ) ]] && echo "pid $pid: ${args[*]}"
  done
}
nothing_left() { [ -z "$(leftovers)" ]; }
up_or_ended() { all_up || [ -z "$(started "$script")" ]; }

# linux_killed HOW: the keys case, once all of it runs, killed with its
# tree (HOW=tree, as ctest does) or alone (HOW=alone, its processes left
# to the guard); then nothing of it may be left.
linux_killed() {
  local how=$1 script status pid start program
  "$run_e2e" keys "${run_args[@]}" >"$tmp/keys.out" 2>&1 &
  script=$!
  ns=kelvor-e2e-$script-keys work=
  : >"$tmp/running"
  if ! poll 30000 up_or_ended; then
    fail "the keys case never ran all of Xvfb, strace, kelvor and three fake servers; it ran: $(programs_in "$ns" | tr '\n' ' ')"
    kill_tree "$script"
  elif [ -z "$(started "$script")" ]; then
    wait "$script"
    status=$?
    cat "$tmp/keys.out"
    [ "$status" -eq 77 ] && exit 77
    fail "the keys case ended (status $status) before all of it ran"
    return
  else
    for pid in $(ip netns pids "$ns"); do
      start=$(started "$pid") program=$(readlink "/proc/$pid/exe")
      [ -n "$start" ] || continue
      echo "$pid $start $(basename "$program")" >>"$tmp/running"
      [[ $program == */kelvor ]] && work=$(dirname "$program")
    done
    if [ "$how" = tree ]; then kill_tree "$script"; else kill -KILL "$script"; fi
  fi
  wait "$script" 2>/dev/null
  status=$?
  [ "$status" -eq 137 ] || fail "the keys case was not killed while it ran: status $status"
  if poll 10000 nothing_left; then
    echo "killed ($how) while it ran $(awk '{print $3}' "$tmp/running" | sort | tr '\n' ' '): nothing left"
    return
  fi
  fail "killed ($how), the keys case left behind:"
  leftovers | sed 's/^/    /'
  [ -s "$tmp/keys.out" ] && { echo "  its output:"; sed 's/^/    /' "$tmp/keys.out"; }
  # Not left for the next test.
  while read -r pid start program; do
    [ "$(started "$pid")" = "$start" ] && kill -KILL "$pid" 2>/dev/null
  done <"$tmp/running"
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  ip netns del "$ns" 2>/dev/null
  rm -rf "/etc/netns/$ns" "$work"
}

# --- Wine: ended ------------------------------------------------------------

# wine_case NAME: runs the case in the background, its pid in script.
wine_case() {
  "$run_e2e" "$1" "${run_args[@]}" >"$tmp/$1.out" 2>&1 &
  script=$!
}
# wine_ended NAME STATUS HOW: the case ended with STATUS (HOW), and its
# folder is gone.
wine_ended() {
  local status
  wait "$script" 2>/dev/null
  status=$?
  [ "$status" -eq 77 ] && { cat "$tmp/$1.out"; exit 77; }
  if [ "$status" -ne "$2" ]; then
    fail "$1 ($3) ended with status $status, not $2:"
    sed 's/^/    /' "$tmp/$1.out"
  elif [ -e "$cases/$1" ]; then
    fail "$1 ($3) left $cases/$1 in the build tree: $(ls -A "$cases/$1" | tr '\n' ' ')"
    rm -rf "${cases:?}/$1"
  else
    echo "$1 ($3): no folder left in $cases"
  fi
}

case $part in
linux)
  for tool in ip setsid; do command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }; done
  linux_killed tree
  linux_killed alone
  ;;
wine)
  # The work folder, after KELVOR_EXE PROBE_EXE FAKE_SNTP_SERVER TEMPLATE.
  cases=${run_args[4]}/cases
  wine_case key_esc_after_fetch
  wine_ended key_esc_after_fetch 0 "passed"
  # SIGTERM once the program runs on the case's overlay of the prefix.
  wine_case all_silent
  poll 60000 test -e "$cases/all_silent/kelvor.out" || fail "all_silent never started the program"
  kill -TERM "$script"
  wait_ms=$(now_ms)
  wine_ended all_silent 143 "ended by SIGTERM"
  echo "all_silent: ended $(( $(now_ms) - wait_ms )) ms after SIGTERM"
  ;;
*)
  echo "usage: $0 linux|wine RUN_E2E ARGS..." >&2
  exit 2
  ;;
esac
[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
