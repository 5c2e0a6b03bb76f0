#!/usr/bin/env bash
# ntpd_run.sh [--wine MAKE_PREFIX] NTPD DIR PROGRAM [ARGS...]
# Runs a test program in a network namespace of its own where ntpsec's ntpd
# serves on 127.0.0.1:123, writing DIR/status ("running", the port, the shift of
# its clock and the sentence for it) for the program.
# --wine: PROGRAM is a Windows program, run by Wine with a prefix and a
# wineserver of its own inside the namespace. Exits 77 (skip) when ntpd can't
# run here, else with the program's status.
set -euo pipefail

make_prefix=
if [[ ${1:-} == --wine ]]; then
  make_prefix=$2
  shift 2
fi
if [[ $# -lt 3 ]]; then
  echo "usage: $0 [--wine MAKE_PREFIX] NTPD DIR PROGRAM [ARGS...]" >&2
  exit 2
fi
ntpd=$1 dir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/ntpd_lib.sh"

ntpd_require "$ntpd"

ns=kelvor-ntpd-$$-$RANDOM
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -f "$dir/status"
nsrun=(ip netns exec "$ns" setpriv --bounding-set -sys_time --inh-caps -sys_time)
wineserver_up=
cleanup() {
  local rc=$?
  set +e
  [[ -n $wineserver_up ]] && WINEPREFIX=$dir/prefix "${nsrun[@]}" wineserver -k </dev/null >/dev/null 2>&1
  ntpd_stop
  ip netns delete "$ns" 2>/dev/null
  rm -f "$dir/status"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

ip netns add "$ns"
ip -n "$ns" link set lo up
ntpd_start "$ns" "$ntpd" "$dir/ntpd"
shifted_clock_status "$dir" 123

status=0
if [[ -n $make_prefix ]]; then
  export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  "${nsrun[@]}" "$make_prefix" "$WINEPREFIX"
  # Wine makes its sockets in the wineserver: it must live in the namespace.
  "${nsrun[@]}" wineserver -p </dev/null >/dev/null 2>&1
  wineserver_up=1
  "${nsrun[@]}" wine "$@" </dev/null || status=$?
else
  "${nsrun[@]}" "$@" </dev/null || status=$?
fi
exit "$status"
