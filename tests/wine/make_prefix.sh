#!/bin/bash
# Creates and configures a Wine prefix for the tests: wineboot, no crash
# dialog (a crash then fails at once instead of waiting under Xvfb), and
# Debian's fonts-wine fonts linked in so "MS Sans Serif" has real metrics.
# Usage: make_prefix.sh PREFIX    (does nothing if PREFIX is already made)
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 PREFIX" >&2
  exit 2
fi
prefix=$1
case $prefix in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
fonts=/usr/share/wine/fonts
stamp=$prefix/.kelvor-prefix-ready

# Descriptors inherited from the caller (a pipe of ctest's, say) would live on
# in the wineserver and keep the caller waiting for their end.
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
done

mkdir -p "$(dirname "$prefix")"
# One creator at a time; the others wait and then find the prefix made.
exec 9>"$prefix.lock"
flock 9
[ -e "$stamp" ] && exit 0

if [ ! -d "$fonts" ]; then
  echo "make_prefix: $fonts missing (install fonts-wine)" >&2
  exit 1
fi

export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko installer prompts; the tests need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="
# Every Wine process here, and the wineserver and system processes they
# start, gets /dev/null as its standard streams and not the lock (fd 9), so
# nothing keeps a caller's pipe open or the lock held.
wineboot -i </dev/null >/dev/null 2>&1 9>&-
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  </dev/null >/dev/null 2>&1 9>&-
# Wait for this prefix's wineserver to write the registry and exit.
wineserver -w </dev/null >/dev/null 2>&1 9>&-

fontdir=$prefix/drive_c/windows/Fonts
mkdir -p "$fontdir"
for font in "$fonts"/*; do
  ln -sf "$font" "$fontdir/"
done

grep -q '"ShowCrashDialog"=dword:00000000' "$prefix/user.reg" || {
  echo "make_prefix: crash dialog setting not stored in $prefix" >&2
  exit 1
}
touch "$stamp"
