#!/bin/bash
# Runs a Windows program of the build under Wine, for ctest and for test
# discovery. Makes the prefix on first use, keeps one wineserver running, and
# hands Wine no descriptor of the caller's: Wine's background processes
# (wineserver, services, the desktop) inherit what the first program had, and
# would keep a pipe of ctest's open long after the test. The program's output
# goes through files and is copied to the caller when it ends.
# Usage: wine_run.sh PROGRAM.exe [ARGS...] | --start-server | --stop-server
set -u

: "${WINEPREFIX:?wine_run.sh needs WINEPREFIX}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
here=$(cd "$(dirname "$0")" && pwd)

for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
done

# -pN: the server stays N seconds after its last client ends (no N: until
# killed). Exits at once when this prefix's server already runs.
start_server() {
  wineserver "$1" </dev/null >/dev/null 2>&1 || true
}

case "${1:-}" in
--start-server)
  "$here/make_prefix.sh" "$WINEPREFIX" || exit 1
  start_server -p
  # Xvfb has no window manager: a managed window's hiding then waits 2 s for
  # a withdrawal that never comes, so closing any window takes 2 s.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  # Start the system processes now, with no pipe of anyone's.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  exit 0
  ;;
--stop-server)
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  exit 0
  ;;
"")
  echo "usage: $0 PROGRAM.exe [ARGS...] | --start-server | --stop-server" >&2
  exit 2
  ;;
esac

"$here/make_prefix.sh" "$WINEPREFIX" || exit 1
start_server -p30

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# ctest ends a test that runs too long by signalling this script.
trap 'kill "$pid" 2>/dev/null; wait "$pid"; cat "$out"; cat "$err" >&2; exit 143' TERM INT
wine "$@" </dev/null >"$out" 2>"$err" &
pid=$!
wait "$pid"
status=$?
cat "$out"
cat "$err" >&2
exit "$status"
