#!/usr/bin/env bash
# Builds Kelvor and opens its window: natively on Linux, or with --windows
# the 32-bit Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

if [ "${1:-}" = "--windows" ]; then
  kelvor_install_deps scripts/packages.txt
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$(nproc)" --target kelvor
  echo "kelvor.exe: $PWD/build/windows/kelvor.exe"
  if [ -z "${DISPLAY:-}" ]; then
    echo "No display: copy kelvor.exe to a Windows PC, or try: xvfb-run -a wine build/windows/kelvor.exe"
    exit 0
  fi
  exec env WINEDEBUG=-all wine build/windows/kelvor.exe
fi

kelvor_install_deps scripts/packages-run.txt
cmake --preset linux -DKELVOR_TESTS=OFF -DKELVOR_GUI=ON >/dev/null
cmake --build --preset linux -j"$(nproc)" --target kelvor
exec build/linux/kelvor
