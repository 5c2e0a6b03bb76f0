#!/bin/bash
# One end-to-end case of the unmodified kelvor.exe under Wine and Xvfb,
# inside network and mount namespaces of its own whose hosts file sends the
# three time-server names to fake SNTP servers on loopback. Reads the window
# through kelvor_probe.exe, presses real keys with xdotool. The cases are in
# cases.sh, the helpers in e2e_lib.sh. Needs root (else 77).
#
# run_e2e.sh --prefix MAKE_PREFIX TEMPLATE
#   makes the Wine prefix that every case starts from (once, before them)
# run_e2e.sh CASE KELVOR_EXE PROBE_EXE FAKE_SNTP_SERVER TEMPLATE WORK_DIR ARTIFACT_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
script_args=("$@")
# shellcheck source=tests/e2e/windows/e2e_lib.sh
source "$here/e2e_lib.sh"

if [[ ${1:-} == --prefix && $# -eq 3 ]]; then
  mode=prefix make_prefix=$2 template=$(realpath -m "$3")
elif [[ $# -eq 7 && $1 != --* ]]; then
  mode=case name=$1 kelvor_exe=$(realpath "$2") probe_exe=$(realpath "$3") fake_server=$(realpath -m "$4")
  template=$(realpath -m "$5") work_dir=$(realpath -m "$6") artifact_dir=$(realpath -m "$7")
else
  echo "usage: $0 --prefix MAKE_PREFIX TEMPLATE" >&2
  echo "       $0 CASE KELVOR_EXE PROBE_EXE FAKE_SNTP_SERVER TEMPLATE WORK_DIR ARTIFACT_DIR" >&2
  exit 2
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: needs root to make a network namespace"
  exit 77
fi
for tool in ip ss unshare setpriv wine wineserver Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not installed" >&2; exit 1; }
done

# --- the prefix every case starts from ------------------------------------------

if [[ $mode == prefix ]]; then
  [[ -x $make_prefix ]] || { echo "FAIL: $make_prefix missing" >&2; exit 1; }
  # No display and no network here: the prefix needs neither.
  if [[ -z ${KELVOR_E2E_INSIDE:-} ]]; then
    KELVOR_E2E_INSIDE=1 exec unshare --net setpriv --bounding-set -sys_time --inh-caps -sys_time \
      env -u DISPLAY "$0" "$@"
  fi
  "$make_prefix" "$template"
  # There is no window manager on the cases' displays. Left "managed", a
  # window with a caption gets no frame and every hide waits two seconds for
  # a WM to withdraw it; unmanaged, Wine draws caption and close box itself
  # and closes at once.
  if ! grep -q '"Managed"="N"' "$template/user.reg"; then
    export WINEPREFIX=$template WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    grep -q '"Managed"="N"' "$template/user.reg" || { echo "FAIL: Wine setting not stored in $template" >&2; exit 1; }
  fi
  echo "prefix ready: $template"
  exit 0
fi

# --- one case -------------------------------------------------------------------

if [[ ! -x $fake_server ]]; then
  echo "SKIP: $fake_server not built (build the linux preset first)"
  exit 77
fi
[[ -e $template/.kelvor-prefix-ready ]] || { echo "FAIL: no prefix at $template (run with --prefix)" >&2; exit 1; }
# shellcheck source=tests/e2e/windows/cases.sh
source "$here/cases.sh"
row=
for candidate in "${cases[@]}"; do
  [[ $(xargs <<<"${candidate%%|*}") == "$name" ]] && row=$candidate
done
[[ -n $row ]] || { echo "FAIL: no case $name in cases.sh" >&2; exit 2; }
IFS='|' read -r _ servers environment check <<<"$row"
check=$(xargs <<<"$check")
environment=$(xargs <<<"$environment")

# Fixed per case, so that a run that was killed is cleared by the next one.
case_dir=$work_dir/cases/$name
# Within ctest's timeout (180 s), with room for the clean-up.
e2e_enter 150
mkdir -p "$artifact_dir"

started=$(now_ms)
ok=1
closed_after=
e2e_world || ok=
# shellcheck disable=SC2086  # the server specs are words
[[ -n $ok ]] && { start_servers $servers || ok=; }
if [[ -n $ok ]]; then
  if [[ $environment == - ]]; then start_kelvor; else start_kelvor "$environment"; fi
  if ! "$check"; then
    ok=
    log "program $(running "$kelvor_pid" && echo running || echo not running)," \
      "Xvfb $(running "$xvfb_pid" && echo running || echo not running); the program's errors:"
    tail -n 20 "$case_dir/kelvor.out" >>"$case_dir/log"
  fi
fi
stop_kelvor
took=$(($(now_ms) - started))
if [[ -n $ok ]]; then
  echo "PASS $name ($took ms$closed_after)"
  [[ $name == answered ]] && echo "screenshot in $artifact_dir/kelvor-wine.png"
  exit 0
fi
echo "FAIL $name ($took ms)"
sed 's/^/    /' "$case_dir/log" || true
exit 1
