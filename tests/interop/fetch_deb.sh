#!/usr/bin/env bash
# fetch_deb.sh PACKAGE PROGRAM DEST: unpacks Debian's PACKAGE into DEST/root
# without installing it, and checks that DEST/root/PROGRAM runs. The tests'
# real NTP peers (chrony's chronyd, ntpsec's ntpd) are time services: their
# packages would replace this machine's own and start with it, so they are
# taken this way, and only their shared libraries are installed
# (scripts/packages.txt). Does nothing when DEST already holds a working PROGRAM.
#
#   fetch_deb.sh chrony usr/sbin/chronyd build/chrony
#   fetch_deb.sh ntpsec usr/sbin/ntpd build/ntpsec
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 PACKAGE PROGRAM DEST" >&2
  exit 2
fi
package=$1
mkdir -p "$3"
dest=$(cd "$3" && pwd)
program=$dest/root/${2#/}
if [[ -x $program ]] && "$program" --version >/dev/null 2>&1; then
  echo "$package: $("$program" --version 2>&1 | head -n1) in $dest/root"
  exit 0
fi

download=$(mktemp -d "$dest/download.XXXXXX")
cleanup() { rm -rf "$download"; }
trap cleanup EXIT
# Downloads as root (no _apt sandbox user: the directory is root's).
chmod 755 "$download"
fetch() { (cd "$download" && apt-get download -q -o APT::Sandbox::User=root "$package"); }
# A machine that has never read its package lists has no candidate to fetch.
if ! fetch; then
  [[ $(id -u) -eq 0 ]] || { echo "fetch_deb: apt-get download $package failed (as root, apt-get update may help)" >&2; exit 1; }
  apt-get update -q
  fetch
fi
deb=$(find "$download" -maxdepth 1 -name "${package}_*.deb" | head -n1)
[[ -n $deb ]] || { echo "fetch_deb: apt-get download gave no $package package" >&2; exit 1; }
dpkg-deb -x "$deb" "$download/root"
rm -rf "$dest/root"
mv "$download/root" "$dest/root"

missing=$(ldd "$program" | grep 'not found' || true)
if [[ -n $missing ]]; then
  echo "fetch_deb: $program lacks shared libraries (see scripts/packages.txt):" >&2
  echo "$missing" >&2
  exit 1
fi
echo "$package: $("$program" --version 2>&1 | head -n1) in $dest/root"
