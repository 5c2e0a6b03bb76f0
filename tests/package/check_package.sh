#!/usr/bin/env bash
# check_package.sh CHECK ARGS...: the Linux install rules and the .deb made of
# them, checked as a user gets them: the files and fields dpkg-deb shows, the
# menu entry, the AppStream entry, lintian, the hardening built into the
# binary, and the unpacked binary run from a temporary root.
set -uo pipefail

check=$1; shift
SKIP=77
fail() { echo "FAIL: $*"; exit 1; }

# What the install puts under its prefix (/usr in the package), with modes.
# Anything else, such as a test or benchmark program, fails the checks.
expected_files() {
  cat <<FILES
-rwxr-xr-x bin/kelvor
-rw-r--r-- share/applications/kelvor.desktop
-rw-r--r-- share/doc/kelvor/README.md
-rw-r--r-- share/doc/kelvor/changelog.gz
-rw-r--r-- share/doc/kelvor/copyright
-rw-r--r-- share/icons/hicolor/16x16/apps/kelvor.png
-rw-r--r-- share/icons/hicolor/256x256/apps/kelvor.png
-rw-r--r-- share/icons/hicolor/32x32/apps/kelvor.png
-rw-r--r-- share/icons/hicolor/48x48/apps/kelvor.png
-rw-r--r-- share/icons/hicolor/scalable/apps/kelvor.svg
-rw-r--r-- share/man/man1/kelvor.1.gz
-rw-r--r-- share/metainfo/example.kelvor.Kelvor.metainfo.xml
FILES
}

work=$(mktemp -d /tmp/kelvor-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

# unpack DEB: the package's tree in $root, readable by nobody; never installed.
unpack() {
  root=$work/root
  mkdir "$root" && chmod 755 "$work" "$root"
  dpkg-deb -x "$1" "$root" || fail "dpkg-deb -x $1"
}

case $check in
install)  # install BUILD_DIR: cmake --install into a prefix of its own
  bin=$1
  cmake --install "$bin" --prefix "$work/prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(cat "$work/install.log")"
  (cd "$work/prefix" && find . -mindepth 1 ! -type d -printf '%M %P\n' | sort) >"$work/got"
  diff -u <(expected_files | sort) "$work/got" || fail "installed files differ from the expected ones (- expected, + installed)"
  ;;

build)  # build CPACK_CONFIG OUT_DIR DEB_NAME: the .deb, as cpack --preset linux makes it
  config=$1 out=$2 name=$3
  rm -rf "$out"
  cpack -G DEB --config "$config" -B "$out" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
  debs=$(cd "$out" && ls *.deb 2>/dev/null)
  [ "$debs" = "$name" ] || fail "expected exactly $name in $out, found: ${debs:-nothing}"
  ;;

contents)  # contents DEB: dpkg-deb -c lists the install's files under usr/, owned by root
  deb=$1
  dpkg-deb -c "$deb" >"$work/listing" || fail "dpkg-deb -c"
  cat "$work/listing"
  awk '$1 !~ /^d/ { sub("^\\./usr/", "", $6); print $1, $6 }' "$work/listing" | sort >"$work/got"
  diff -u <(expected_files | sort) "$work/got" || fail "package files differ from the expected ones (- expected, + packaged)"
  awk '$2 != "root/root" { print "not owned by root: " $0; bad = 1 } END { exit bad }' "$work/listing" || fail "owners"
  awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print "folder mode: " $0; bad = 1 } END { exit bad }' "$work/listing" || fail "folder modes"
  awk '$6 !~ /^\.\/usr\// { print "outside usr/: " $0; bad = 1 } END { exit bad }' "$work/listing" || fail "paths"
  ;;

fields)  # fields DEB VERSION: the control fields, the versions beside them, Depends from the binary
  deb=$1 version=$2
  dpkg-deb -f "$deb" >"$work/control" || fail "dpkg-deb -f"
  cat "$work/control"
  field() { dpkg-deb -f "$deb" "$1"; }
  while read -r name want; do
    [ "$(field "$name")" = "$want" ] || fail "$name is '$(field "$name")', expected '$want'"
  done <<FIELDS
Package kelvor
Version $version
Architecture $(dpkg --print-architecture)
Section utils
Recommends fonts-wine
FIELDS
  field Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' || fail "Maintainer is not 'Name <address>'"
  description=$(field Description)
  synopsis=$(echo "$description" | head -n1)
  [ -n "$synopsis" ] && [ "${#synopsis}" -le 80 ] || fail "no short description of at most 80 characters"
  [ "$(echo "$description" | tail -n +2 | grep -c '^ [^ .]')" -ge 2 ] || fail "no long description"

  # The version the changelog and the manual page carry is the package's.
  unpack "$deb"
  zcat "$root/usr/share/doc/kelvor/changelog.gz" >"$work/changelog" || fail "changelog.gz is not gzip"
  changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version) || fail "changelog does not parse"
  [ "$changelog_version" = "$version" ] || fail "changelog's last version is $changelog_version, not $version"
  zcat "$root/usr/share/man/man1/kelvor.1.gz" | grep -q "^\.TH KELVOR 1 .*\"Kelvor $version\"" || fail "manual page is not of Kelvor $version"

  # Installed-Size as dpkg-gencontrol counts the tree: each file or symlink in
  # KiB rounded up (a hard link once), 1 for each folder, the top one too.
  # The file system that the package was built on must not show in it.
  want=$(find "$root" -printf '%y %i %s\n' | awk '
    $1 == "f" || $1 == "l" { if (!seen[$2]++) total += int(($3 + 1023) / 1024); next }
    { total += 1 }
    END { print total }')
  [ "$(field Installed-Size)" = "$want" ] || fail "Installed-Size is '$(field Installed-Size)', expected $want, the files' sizes in KiB"

  # Each library the binary needs is a dependency: the package that ships it here.
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  depends=$(field Depends)
  for soname in $(readelf -d "$root/usr/bin/kelvor" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | grep -v '^diversion' | head -n1 | cut -d: -f1)
    [ -n "$owner" ] || fail "no installed package ships $soname"
    echo "$soname: $owner"
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$owner" || fail "Depends lacks $owner, which ships $soname"
  done
  ;;

desktop)  # desktop DEB: the menu entry validates and starts the packaged program
  deb=$1
  unpack "$deb"
  entry=$root/usr/share/applications/kelvor.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate"
  key() { sed -n "s/^$1=//p" "$entry"; }
  while read -r name want; do
    [ "$(key "$name")" = "$want" ] || fail "$name is '$(key "$name")', expected '$want'"
  done <<KEYS
Type Application
Name Kelvor
Exec kelvor
Terminal false
KEYS
  [ "$(key Comment | wc -l)" -eq 1 ] && [ -n "$(key Comment)" ] || fail "no one-line Comment"
  echo ";$(key Categories)" | grep -q ';Utility;' || fail "Categories lacks Utility: $(key Categories)"
  # The icon it names is in the hicolor theme: the drawing, and each PNG
  # at the size of its folder.
  icon=$(key Icon)
  [ "$icon" = kelvor ] || fail "Icon is '$icon', expected kelvor"
  theme=$root/usr/share/icons/hicolor
  grep -q '<svg' "$theme/scalable/apps/$icon.svg" || fail "no scalable/apps/$icon.svg"
  for png in "$theme"/*x*/apps/"$icon.png"; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file -b "$png" | grep -q "^PNG image data, ${size/x/ x }, 8-bit/color RGBA" || fail "$png: $(file -b "$png"), not a ${size} RGBA PNG"
    echo "icon $size: $(file -b "$png")"
  done
  [ "$(key StartupWMClass)" = Kelvor ] || fail "StartupWMClass is '$(key StartupWMClass)', not Kelvor, the window's class"
  [ -x "$root/usr/bin/$(key Exec)" ] || fail "Exec=$(key Exec) is not the packaged usr/bin/kelvor"
  ;;

metainfo)  # metainfo DEB VERSION IMAGES: the AppStream entry validates and names what the package holds
  deb=$1 version=$2 images=$3
  unpack "$deb"
  id=example.kelvor.Kelvor
  metainfo=$root/usr/share/metainfo/$id.metainfo.xml
  [ -f "$metainfo" ] || fail "no usr/share/metainfo/$id.metainfo.xml"
  # The file alone, then with the tree it is installed in (the menu entry it names).
  for validate in "validate --no-net $metainfo" "validate-tree --no-net $root"; do
    # shellcheck disable=SC2086
    appstreamcli $validate >"$work/validate" 2>&1
    status=$?
    echo "appstreamcli ${validate%% *}:"; cat "$work/validate"
    [ "$status" -eq 0 ] || fail "appstreamcli ${validate%% *} failed (status $status)"
    grep -Eq '^ *[EW]: ' "$work/validate" && fail "appstreamcli ${validate%% *} reports errors or warnings"
  done
  # What appstreamcli 0.16 lets pass (1.0 warns without the homepage): each element, with the value it must hold.
  # element NAME: the text of each one-line <NAME ...>text</NAME>.
  element() { sed -n "s:^ *<$1\( [^>]*\)\?>\(.*\)</$1>\$:\2:p" "$metainfo"; }
  while read -r name want; do
    [ "$(element "$name")" = "$want" ] || fail "<$name> is '$(element "$name")', expected '$want'"
  done <<ELEMENTS
id $id
metadata_license MIT
project_license MIT
name Kelvor
developer_name Kelvor developers
launchable kelvor.desktop
binary kelvor
url https://kelvor.example/
ELEMENTS
  grep -q '<url type="homepage">' "$metainfo" || fail "the <url> is no homepage"
  grep -q '<launchable type="desktop-id">' "$metainfo" || fail "the launchable is no desktop-id"
  [ -f "$root/usr/share/applications/$(element launchable)" ] || fail "the launchable names no packaged menu entry"
  [ -x "$root/usr/bin/$(element binary)" ] || fail "<binary> names no packaged usr/bin program"
  grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "no OARS <content_rating>"
  # The screenshot: under the homepage, a picture of the source tree's
  # IMAGES folder, at its size.
  image=$(element image)
  [ -n "$image" ] || fail "no screenshot <image>"
  picture=$images/${image#"$(element url)docs/images/"}
  [ "$picture" != "$images/$image" ] && [ -f "$picture" ] || fail "the screenshot $image is no picture of $images under the homepage"
  size=$(identify -format 'width="%w" height="%h"' "$picture")
  grep -q "<image type=\"source\" $size>" "$metainfo" || fail "the screenshot's size is not $size, that of $picture"
  # The release: this version, on the date of the changelog's entry for it.
  zcat "$root/usr/share/doc/kelvor/changelog.gz" >"$work/changelog" || fail "changelog.gz is not gzip"
  date=$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F) || fail "changelog has no date"
  releases=$(grep -c '<release ' "$metainfo")
  [ "$releases" -eq 1 ] || fail "$releases release entries, expected 1"
  grep -q "<release version=\"$version\" date=\"$date\"" "$metainfo" ||
    fail "the release is not $version of $date: $(grep '<release ' "$metainfo")"
  ;;

lintian)  # lintian DEB: no errors and no warnings; the other tags are shown
  deb=$1
  lintian --fail-on none --display-info --pedantic "$deb" >"$work/lintian" 2>"$work/lintian.err"
  status=$?
  cat "$work/lintian"
  [ "$status" -eq 0 ] || fail "lintian did not run (status $status): $(cat "$work/lintian.err")"
  grep -E '^[EW]: ' "$work/lintian" && fail "lintian reports the errors or warnings above"
  # Built and stripped as Debian builds: hardened, without unneeded sections.
  grep -E ': (hardening-[a-z-]+|binary-has-unneeded-section) ' "$work/lintian" &&
    fail "the binary is not built or stripped as Debian's are"
  ;;

hardening)  # hardening DEB: each protection that the linux preset's flags build in, by what it leaves in the packaged binary
  deb=$1
  unpack "$deb"
  readelf -hldW --dyn-syms "$root/usr/bin/kelvor" >"$work/elf" || fail "readelf -hldW --dyn-syms usr/bin/kelvor"
  grep -E '^ *(Type:|GNU_STACK|GNU_RELRO)|\((FLAGS|FLAGS_1)\)|UND __[a-z_]+_(chk|fail)@' "$work/elf"
  # Lintian names only some of these, and none for the stack protector, whose
  # only trace is the import of the function that its canaries call.
  missing=0
  while IFS='|' read -r protection flag pattern; do
    grep -Eq "$pattern" "$work/elf" || { echo "FAIL: no $protection ($flag)"; missing=1; }
  done <<'PROTECTIONS'
stack protector: no __stack_chk_fail import|-fstack-protector-strong|UND __stack_chk_fail@
fortified libc calls: no __*_chk import|-D_FORTIFY_SOURCE=2|UND __[a-z]+_chk@
position-independent executable: no PIE flag|-pie|\(FLAGS_1\).* PIE( |$)
read-only relocations: no GNU_RELRO segment|-z relro|^ *GNU_RELRO 
immediate binding: no BIND_NOW flag|-z now|\(FLAGS\).* BIND_NOW( |$)
non-executable stack: GNU_STACK is missing or executable|-z noexecstack|^ *GNU_STACK +(0x[0-9a-f]+ +){5}RW +0x
PROTECTIONS
  [ "$missing" -eq 0 ] || fail "the packaged binary lacks the protections above"
  ;;

no-display)  # no-display DEB: the unpacked binary, with no display, says so in one line and exits 1
  deb=$1
  unpack "$deb"
  kelvor=$root/usr/bin/kelvor
  run=()
  if [ "$(id -u)" -eq 0 ]; then
    run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all)
  fi
  mkdir -p "$work/home" && chmod 777 "$work/home"
  "${run[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" "$kelvor" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  echo "exit status $status; stderr:"; cat "$work/err"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line"
  grep -q 'needs a graphical display' "$work/err" || fail "does not say it needs a display"
  grep -q "xvfb-run -a $kelvor\$" "$work/err" || fail "does not name the unpacked binary in the xvfb-run line"
  [ ! -s "$work/out" ] || fail "wrote to stdout"
  ;;

copyright)  # copyright DEB LICENSE: machine-readable, MIT, with the terms of the source's LICENSE
  deb=$1 license=$2
  unpack "$deb"
  copyright=$root/usr/share/doc/kelvor/copyright
  head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format: $(head -n1 "$copyright")"
  grep -qx 'License: MIT' "$copyright" || fail "no License: MIT"
  grep -q '^Copyright: 2026 The Kelvor developers$' "$copyright" || fail "no Copyright: 2026 The Kelvor developers"
  grep -qx 'Copyright (c) 2026 The Kelvor developers' "$license" || fail "LICENSE lacks its copyright line"
  # The terms, as words, from the stand-alone License paragraph and from LICENSE.
  words() { tr -s ' \n' '\n\n' | grep -vx '[.]\?'; }
  awk '/^License: MIT$/ { n++; next } n == 2 && /^ / { print } n == 2 && !/^ / { exit }' "$copyright" | words >"$work/terms"
  sed -n '/^Permission is hereby granted/,$p' "$license" | words >"$work/license"
  [ -s "$work/terms" ] || fail "no License: MIT paragraph with the terms"
  diff -u "$work/license" "$work/terms" || fail "the copyright's terms differ from LICENSE's (- LICENSE, + copyright)"
  ;;

window)  # window DEB RUN_E2E FAKE_SNTP_SERVER ARTIFACTS: the unpacked binary end to end
  deb=$1 run_e2e=$2 fake_server=$3 artifacts=$4
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root (network namespace, port 123, running kelvor as nobody)"
    exit $SKIP
  fi
  unpack "$deb"
  # Xvfb, the fake servers in a namespace and kelvor as nobody, as for the
  # build's binary; the window scenario closes it with Escape, not the close box.
  # The window's class and icon are held against the packaged entry and PNGs.
  KELVOR_DESKTOP_ENTRY=$root/usr/share/applications/kelvor.desktop \
    KELVOR_ICON_PNG=$root/usr/share/icons/hicolor/@x@/apps/kelvor.png \
    "$run_e2e" window "$root/usr/bin/kelvor" "$fake_server" false "$artifacts"
  exit $?
  ;;

*)
  fail "unknown check $check"
  ;;
esac
echo "passed"
