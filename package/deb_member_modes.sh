#!/bin/sh
# deb_member_modes.sh DEB: sets the mode of each member in the .deb's ar
# archive to 100644, in place. An ar member header is 60 bytes: name (16),
# time (12), owner (6), group (6), mode (8), size (10), then "`" and a newline;
# each member's data follows, padded to an even length.
set -eu
deb=$1
length=$(wc -c <"$deb")
[ "$(head -c 8 "$deb")" = '!<arch>' ] || { echo "$deb: not an ar archive" >&2; exit 1; }
field() { dd if="$deb" bs=1 skip="$1" count="$2" 2>/dev/null; }
offset=8
while [ "$offset" -lt "$length" ]; do
  [ "$(field $((offset + 58)) 1)" = '`' ] || { echo "$deb: no member header at $offset" >&2; exit 1; }
  size=$(field $((offset + 48)) 10 | tr -d ' ')
  printf '100644  ' | dd of="$deb" bs=1 seek=$((offset + 40)) conv=notrunc 2>/dev/null
  offset=$((offset + 60 + size + size % 2))
done
