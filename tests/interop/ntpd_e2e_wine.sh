#!/usr/bin/env bash
# ntpd_e2e_wine.sh KELVOR_EXE PROBE_EXE NTPD TEMPLATE ARTIFACT_DIR
# kelvor.exe end to end under Wine against ntpsec's ntpd: a network namespace
# whose hosts file sends all three time-server names to 127.0.0.1, where ntpd
# serves a clock shifted ahead of this machine's (shifted_clock.sh); Xvfb and
# the wineserver live in the namespace. The window is read through the
# end-to-end probe. TEMPLATE is the Wine end-to-end cases' prepared prefix
# (e2e_wine_prefix). Needs root (else 77).
set -euo pipefail

if [[ $# -ne 5 ]]; then
  echo "usage: $0 KELVOR_EXE PROBE_EXE NTPD TEMPLATE ARTIFACT_DIR" >&2
  exit 2
fi
kelvor_exe=$(realpath "$1") probe_exe=$(realpath "$2") ntpd=$3 template=$4 artifact_dir=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/ntpd_lib.sh"
# One X server starts at a time, as for the Linux end-to-end runs.
source "$here/../e2e/linux/e2e_lib.sh"

ntpd_require "$ntpd"
for tool in wine wineserver Xvfb import; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not installed" >&2; exit 1; }
done

ns=kelvor-ntpd-e2e-$$-$RANDOM
nsrun=(ip netns exec "$ns" setpriv --bounding-set -sys_time --inh-caps -sys_time)
tmp=$(mktemp -d /tmp/kelvor-ntpd-e2e.XXXXXX)
prefix=$tmp/prefix
xvfb_pid= wineserver_up= kelvor_pid=
cleanup() {
  local rc=$?
  set +e
  [[ -n $kelvor_pid ]] && kill -KILL "$kelvor_pid" 2>/dev/null
  [[ -n $wineserver_up ]] && WINEPREFIX=$prefix "${nsrun[@]}" wineserver -k </dev/null >/dev/null 2>&1
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  ntpd_stop
  wait 2>/dev/null
  ip netns delete "$ns" 2>/dev/null
  rm -rf "/etc/netns/$ns" "$tmp"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
fail() {
  echo "FAIL: $*"
  echo "ntpd log:"; sed 's/^/    /' "$tmp/ntpd/ntpd.log" 2>/dev/null
  exit 1
}

ntpd_make_namespace "$ns"
ntpd_start "$ns" "$ntpd" "$tmp/ntpd" || fail "ntpd did not start"
echo "ntpd serves: leap, version, mode, stratum = $(ntpd_ask "$ns" "$tmp/ntpd")"

mkdir -p "$artifact_dir"
# Made for the cases, whose displays have no window manager either: its
# windows are unmanaged, so they close at once.
[[ -e $template/.kelvor-prefix-ready ]] || fail "no prefix at $template (run e2e_wine_prefix)"
cp -a "$template" "$prefix"

start_xvfb "$ns" "$tmp" || fail "Xvfb did not start: $(cat "$tmp/xvfb.out")"
export DISPLAY=$display
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset TZ
# Wine makes the program's sockets in the wineserver: it lives in the namespace.
"${nsrun[@]}" wineserver -p </dev/null >/dev/null 2>&1
wineserver_up=1

"${nsrun[@]}" wine "$kelvor_exe" </dev/null >"$tmp/kelvor.out" 2>&1 &
kelvor_pid=$!

# The probe waits for every condition at once and prints what it saw.
probe() { "${nsrun[@]}" wine "$probe_exe" "$@"; }
state=$(probe wait 30000 window net:time "offset=$SERVER_AHEAD_TEXT" server=pool.ntp.org lead=$SERVER_AHEAD_SECONDS \
  get=1 adjust=1 "nobox=Kelvor Environment Check" "nobox=Kelvor Runtime Check") ||
  fail "the window did not show ntpd's time, $SERVER_AHEAD s ahead: $state"
echo "$state"
"${nsrun[@]}" timeout 10 import -window root -crop 400x300+0+0 "$artifact_dir/kelvor-wine-ntpd.png" || true
# The shown network time keeps running with the PC's, without a new query.
sleep 2.2
state=$(probe wait 3000 net:time "offset=$SERVER_AHEAD_TEXT" lead=$SERVER_AHEAD_SECONDS server=pool.ntp.org) ||
  fail "after two seconds: $state"
probe do cancel >/dev/null || fail "the probe could not close the window"
for _ in $(seq 100); do kill -0 "$kelvor_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$kelvor_pid" 2>/dev/null && fail "kelvor.exe still runs 5 s after Cancel"
rc=0; wait "$kelvor_pid" || rc=$?
kelvor_pid=
[[ $rc -eq 0 ]] || fail "kelvor.exe ended with $rc: $(cat "$tmp/kelvor.out")"
echo "passed: kelvor.exe showed ntpd's time, $SERVER_AHEAD_TEXT, server pool.ntp.org"
