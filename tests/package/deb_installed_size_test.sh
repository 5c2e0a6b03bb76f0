#!/usr/bin/env bash
# deb_installed_size_test.sh SCRIPT: the Installed-Size that SCRIPT
# (package/deb_installed_size.sh) sets in small .debs of the test's own,
# against what dpkg-gencontrol counts for the same tree on disk. Their trees
# have what Kelvor's has not: a hard link, a symlink, an empty file, sizes
# at a KiB's edge, and a data member that lists the top folder ("./", as
# dpkg-deb lists it) or not (as CPack does). The rest of the .deb must come
# out as it was.
set -uo pipefail
script=$1
work=$(mktemp -d /tmp/kelvor-deb-size-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
epoch=1893456000

# The oracle: dpkg-gencontrol's count of a tree, from a source folder of its own.
mkdir -p "$work/src/debian"
cat >"$work/src/debian/control" <<'EOF'
Source: sizes
Maintainer: Kelvor tests <tests@example.invalid>

Package: sizes
Architecture: all
Description: fixture
 A tree of known sizes.
EOF
printf 'sizes (1.0) unstable; urgency=low\n\n  * Fixture.\n\n -- Kelvor tests <tests@example.invalid>  Thu, 01 Jan 2026 00:00:00 +0000\n' \
  >"$work/src/debian/changelog"
gencontrol_size() {
  (cd "$work/src" && dpkg-gencontrol -psizes -P"$1" -O) | sed -n 's/^Installed-Size: //p'
}

# ar_member NAME FILE: one member of an ar archive, as dpkg-deb writes it.
ar_member() {
  local size
  size=$(stat -c %s "$2")
  printf '%-16s%-12s%-6s%-6s%-8s%-10s`\n' "$1" "$epoch" 0 0 100644 "$size"
  cat "$2"
  [ $((size % 2)) -eq 0 ] || printf '\n'
}

# make_deb TREE DEB WHAT: a .deb of TREE whose data member lists WHAT (".",
# the top folder included, or "./usr", without it), its Installed-Size 0.
make_deb() {
  local tree=$1 deb=$2 what=$3 parts=$work/parts
  rm -rf "$parts" && mkdir -p "$parts/control"
  printf 'Package: sizes\nVersion: 1.0\nArchitecture: all\nMaintainer: Kelvor tests <tests@example.invalid>\nInstalled-Size: 0\nDescription: fixture\n A tree of known sizes.\n' \
    >"$parts/control/control"
  echo 2.0 >"$parts/debian-binary"
  tar -C "$parts/control" --format=gnu --numeric-owner --owner=0 --group=0 -czf "$parts/control.tar.gz" ./control
  tar -C "$tree" --format=gnu --numeric-owner --owner=0 --group=0 -czf "$parts/data.tar.gz" "$what"
  { printf '!<arch>\n'
    ar_member debian-binary "$parts/debian-binary"
    ar_member control.tar.gz "$parts/control.tar.gz"
    ar_member data.tar.gz "$parts/data.tar.gz"; } >"$deb"
}

# grow TREE KIND: puts into TREE (which has usr/bin) the entries of KIND.
grow() {
  case $2 in
    file) head -c 5000 /dev/urandom >"$1/usr/bin/tool" ;;
    hard-link) head -c 5000 /dev/urandom >"$1/usr/bin/tool" && ln "$1/usr/bin/tool" "$1/usr/bin/tool-again" ;;
    symlink) # a target of 1512 characters: 2 KiB
      head -c 3000 /dev/urandom >"$1/usr/bin/tool" && ln -s "$(printf '../%.0s' {1..500})usr/bin/tool" "$1/usr/bin/link" ;;
    edges) : >"$1/usr/bin/empty" && head -c 1024 /dev/zero >"$1/usr/bin/edge" && head -c 1025 /dev/zero >"$1/usr/bin/past-edge" ;;
    folders) mkdir -p "$1/usr/share/doc/sizes" "$1/usr/lib/empty" ;;
  esac
}

# KIND WHAT ROW: a tree of KIND, its data member listing WHAT.
while read -r kind what row; do
  tree=$work/tree-$kind-${what//[.\/]/}
  deb=$work/sizes.deb
  mkdir -p "$tree/usr/bin"
  grow "$tree" "$kind"
  want=$(gencontrol_size "$tree")
  [[ $want =~ ^[0-9]+$ ]] || { fail "$row: dpkg-gencontrol gives no Installed-Size: '$want'"; continue; }
  make_deb "$tree" "$deb" "$what"
  dpkg-deb --fsys-tarfile "$deb" >"$work/data-before.tar"
  sh "$script" "$deb" "$epoch" || { fail "$row: $script fails"; continue; }
  got=$(dpkg-deb -f "$deb" Installed-Size)
  echo "$row: Installed-Size $got, dpkg-gencontrol $want"
  [ "$got" = "$want" ] || fail "$row: Installed-Size $got, where dpkg-gencontrol counts $want for the same tree"
  [ "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" = "Package: sizes Version: 1.0 Architecture: all " ] ||
    fail "$row: the other control fields changed: $(dpkg-deb -f "$deb")"
  dpkg-deb --fsys-tarfile "$deb" | cmp -s - "$work/data-before.tar" || fail "$row: the data member changed"
  dpkg-deb --ctrl-tarfile "$deb" | tar -tv --numeric-owner --full-time | awk -v at="$(date -u -d "@$epoch" '+%F %T')" '
    $2 != "0/0" || $4 " " $5 != at { print "not root'\''s or not at the epoch: " $0; bad = 1 } END { exit bad }' ||
    fail "$row: the control member's entries"
done <<'ROWS'
hard-link ./usr a file and a hard link to it: the file once
symlink ./usr a symlink: the length of its target
edges ./usr files of 0, 1024 and 1025 bytes: 0, 1 and 2 KiB
folders ./usr folders, one of them empty: 1 KiB each
file . the top folder listed ("./"), as dpkg-deb lists it: once
file ./usr the top folder not listed, as CPack lists it: still once
ROWS
[ "$failures" -eq 0 ] || exit 1
echo passed
