#!/usr/bin/env bash
# fetch-ntpsec.sh DEST: unpacks Debian's ntpsec package into DEST/root (ntpd at
# DEST/root/usr/sbin/ntpd) without installing it, since it conflicts with
# chrony's. Does nothing when DEST already holds a working ntpd.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DEST" >&2
  exit 2
fi
mkdir -p "$1"
dest=$(cd "$1" && pwd)
ntpd=$dest/root/usr/sbin/ntpd
if [[ -x $ntpd ]] && "$ntpd" --version >/dev/null 2>&1; then
  echo "ntpsec: $("$ntpd" --version 2>&1 | head -n1) in $dest/root"
  exit 0
fi

download=$(mktemp -d "$dest/download.XXXXXX")
cleanup() { rm -rf "$download"; }
trap cleanup EXIT
# Downloads as root (no _apt sandbox user: the directory is root's).
chmod 755 "$download"
fetch() { (cd "$download" && apt-get download -q -o APT::Sandbox::User=root ntpsec); }
# A machine that has never read its package lists has no candidate to fetch.
if ! fetch; then
  [[ $(id -u) -eq 0 ]] || { echo "fetch-ntpsec: apt-get download failed (as root, apt-get update may help)" >&2; exit 1; }
  apt-get update -q
  fetch
fi
deb=$(find "$download" -maxdepth 1 -name 'ntpsec_*.deb' | head -n1)
[[ -n $deb ]] || { echo "fetch-ntpsec: apt-get download gave no ntpsec package" >&2; exit 1; }
dpkg-deb -x "$deb" "$download/root"
rm -rf "$dest/root"
mv "$download/root" "$dest/root"

missing=$(ldd "$ntpd" | grep 'not found' || true)
if [[ -n $missing ]]; then
  echo "fetch-ntpsec: ntpd lacks shared libraries (see scripts/packages.txt):" >&2
  echo "$missing" >&2
  exit 1
fi
echo "ntpsec: $("$ntpd" --version 2>&1 | head -n1) in $dest/root"
