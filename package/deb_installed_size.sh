#!/bin/sh
# deb_installed_size.sh DEB EPOCH: sets the .deb's Installed-Size, in place,
# to what dpkg-gencontrol counts for the same tree: each regular file and
# symlink by its size in KiB, rounded up, a hard link once, and 1 KiB for
# each folder (the tree's top too) and other object. CPack adds up the sizes
# that stat gives, folders' too, which are the file system's own (4096 on
# ext4, a few bytes on tmpfs): the same files gave another package on each.
# The control member is made again with the times set to EPOCH and root's
# owner, and put back in place of the old one in the ar archive.
set -eu
deb=$1 epoch=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvor-deb-size.XXXXXX")
trap 'rm -rf "$work"' EXIT

# tar -tv lists "MODE OWNER SIZE DATE TIME NAME", a symlink's NAME as
# "NAME -> TARGET" and a hard link's as "NAME link to TARGET".
size=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner | awk '
  function kib(bytes) { return int((bytes + 1023) / 1024) }
  { type = substr($1, 1, 1) }
  $6 == "./" { top = 1 }
  type == "-" { total += kib($3); next }
  type == "h" { next }
  type == "l" { sub(/^.* -> /, ""); total += kib(length($0)); next }
  { total += 1 }
  END { print total + (top ? 0 : 1) }')

mkdir "$work/control"
dpkg-deb --ctrl-tarfile "$deb" >"$work/control.tar"
tar -xpf "$work/control.tar" -C "$work/control"
sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$work/control/control"
grep -qx "Installed-Size: $size" "$work/control/control" || { echo "$deb: no Installed-Size field" >&2; exit 1; }
# The members in their old order.
tar -tf "$work/control.tar" >"$work/members"
tar -C "$work/control" --format=gnu --numeric-owner --owner=0 --group=0 --mtime="@$epoch" \
  --no-recursion -T "$work/members" -cf - | gzip -9n >"$work/control.tar.gz"

# An ar member header is 60 bytes: name (16), time (12), owner (6), group (6),
# mode (8), size (10), then "`" and a newline; the data follows, padded to an
# even length. The control member is the second, after debian-binary.
field() { dd if="$deb" bs=1 skip="$1" count="$2" 2>/dev/null; }
first_size=$(field 56 10 | tr -d ' ')
at=$((8 + 60 + first_size + first_size % 2))
[ "$(field "$at" 16 | tr -d ' ')" = control.tar.gz ] || { echo "$deb: no control.tar.gz member at $at" >&2; exit 1; }
old_size=$(field $((at + 48)) 10 | tr -d ' ')
rest=$((at + 60 + old_size + old_size % 2))
new_size=$(wc -c <"$work/control.tar.gz")
{
  head -c $((at + 48)) "$deb"
  printf '%-10s' "$new_size"
  field $((at + 58)) 2
  cat "$work/control.tar.gz"
  [ $((new_size % 2)) -eq 0 ] || printf '\n'
  tail -c +$((rest + 1)) "$deb"
} >"$work/new.deb"
cat "$work/new.deb" >"$deb"
