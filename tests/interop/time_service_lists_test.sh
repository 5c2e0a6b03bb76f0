#!/usr/bin/env bash
# time_service_lists_test.sh SCRIPTS: the package guard (scripts/deps.sh).
# How it reads the lists, what counts as installed and which architectures
# it holds time services back in, against dpkg roots of the test's own; that
# a list naming one of Debian's time services is refused by name and by
# apt-cache's fields (each field alone, from a repository of the test's
# own); and, against apt's real plans for two status files of the test's
# own whatever this machine has (a root without systemd, and one whose
# systemd-timesyncd is older than apt's), that an installed time service may
# be upgraded, that the others are held back so that a Recommends of one is
# left out, that a Depends on one stops the install with apt's message, and
# that the line printed for a user who is not root is the same install.
# Nothing is installed.
set -uo pipefail
# One compound command, read whole before it runs: the rows that run in the
# background share the script's file with the shell.
{
scripts=$1
source "$scripts/deps.sh"
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
left_out=()
native=$(dpkg --print-architecture)

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect CHECK LIST WANTED: CHECK's findings in LIST, package names only,
# must be WANTED (space separated, sorted; empty for none).
expect() {
  local check=$1 list=$2 wanted=$3 got
  got=$("$check" "$list" 2>/dev/null | sed 's/^.*: //' | sort | tr '\n' ' ' | sed 's/ $//')
  [[ $got == "$wanted" ]] || fail "$check $(basename "$list"): found '$got', expected '$wanted'"
}

# with NAME PACKAGE...: a copy of scripts/packages.txt with PACKAGE... added.
with() {
  local name=$1
  shift
  cp "$scripts/packages.txt" "$work/$name"
  printf '%s\n' "$@" >>"$work/$name"
  echo "$work/$name"
}

# list NAME PACKAGE...: a list of PACKAGE... alone.
list() {
  local name=$1
  shift
  printf '%s\n' "$@" >"$work/$name"
  echo "$work/$name"
}

# dpkg_root NAME: a dpkg directory of its own (status from stdin), for
# dpkg-query and apt alike, with this machine's architectures (apt 3.0 asks
# dpkg for them in the directory of the status file).
dpkg_root() {
  mkdir -p "$work/$1/updates"
  cat >"$work/$1/status"
  [[ ! -f /var/lib/dpkg/arch ]] || cp /var/lib/dpkg/arch "$work/$1/arch"
  echo "$work/$1"
}

# use_root ROOT: the guard works on ROOT's packages from here on, with
# plans of its own, and apt's caches in the test's own files (this machine
# may keep none, and then every apt-cache call builds them anew).
use_root() {
  kelvor_dpkg_admindir=$1
  kelvor_apt_options=(-o Dir::Cache::pkgcache="$work/$(basename "$1").pkgcache.bin"
    -o Dir::Cache::srcpkgcache="$work/srcpkgcache.bin")
  kelvor_forget_plans
}
use_root /var/lib/dpkg

# stanza PACKAGE ARCH STATUS [FIELD...]: a dpkg status entry.
stanza() {
  printf 'Package: %s\nStatus: %s\nArchitecture: %s\nMaintainer: Kelvor tests\nVersion: 1.0\nDescription: fixture\n' \
    "$1" "$3" "$2"
  [[ $# -gt 3 ]] && printf '%s\n' "${@:4}"
  echo
}

# --- Reading the lists ------------------------------------------------------

got=$(kelvor_list_packages "$(printf 'git  # the build time\n# chrony\n  cmake\t# and ctest\n\nmake\n' >"$work/commented"
  echo "$work/commented")" | awk '{ print $2 }' | tr '\n' ' ')
[[ $got == "git cmake make " ]] || fail "a list with comments after names reads as '$got', expected 'git cmake make '"

# What counts as installed: any "... ok installed" (a held package too), a
# name without architecture in this machine's architecture or "all", and a
# name that an installed package provides.
installed_root=$(
  {
    stanza kelvor-plain "$native" "install ok installed"
    stanza kelvor-held "$native" "hold ok installed"
    stanza kelvor-common all "install ok installed"
    stanza kelvor-removed "$native" "deinstall ok config-files"
    stanza kelvor-half "$native" "install ok half-configured"
    stanza kelvor-foreign i386 "install ok installed"
    stanza kelvor-provider "$native" "install ok installed" "Provides: kelvor-virtual (= 1.0), kelvor-other"
  } | dpkg_root installed
)
while read -r package state; do
  missing=$(kelvor_dpkg_admindir=$installed_root kelvor_missing_packages "$(list one "$package")")
  [[ -n $missing ]] && is=missing || is=installed
  [[ $is == "$state" ]] || fail "$package counts as $is, expected $state"
done <<EOF
kelvor-plain installed
kelvor-held installed
kelvor-common installed
kelvor-removed missing
kelvor-half missing
kelvor-foreign missing
kelvor-foreign:i386 installed
kelvor-plain:i386 missing
kelvor-virtual installed
kelvor-other installed
kelvor-absent missing
EOF

# The holds: every time service not installed, for the machine's own
# architecture and each of the foreign ones that its dpkg has, and for each
# that the list names before the install adds it. The architectures come
# from the dpkg of the status, here a root's own: one without i386, and one
# with it. Which names apt knows is given (chrony and systemd-timesyncd, and
# chrony for i386), so that no apt is needed: a name counts natively where
# its architecture is not added yet, and only as apt knows it for one that is.
no_i386=$(dpkg_root no-i386 </dev/null)
echo "$native" >"$no_i386/arch"
with_i386=$(dpkg_root with-i386 </dev/null)
printf '%s\ni386\n' "$native" >"$with_i386/arch"
while IFS='|' read -r root listed wanted; do
  use_root "$work/$root"
  kelvor_known_time_services=$(printf '%s\n' chrony chrony:i386 systemd-timesyncd)
  kelvor_known_time_services_learnt=1
  # shellcheck disable=SC2086
  got=$(kelvor_time_service_holds "$(list "holds-$root" $listed)")
  [[ $got == "$wanted" ]] ||
    fail "in a root $root, the holds for a list of '$listed' are '$got', expected '$wanted'"
done <<'EOF'
no-i386|git|chrony- systemd-timesyncd-
no-i386|git libc6:i386|chrony- chrony:i386- systemd-timesyncd- systemd-timesyncd:i386-
with-i386|git|chrony- chrony:i386- systemd-timesyncd-
with-i386|git libc6:i386|chrony- chrony:i386- systemd-timesyncd-
EOF
use_root /var/lib/dpkg

# Every program that a build or test step runs comes from a package that
# the list names (Essential ones aside), or from one of its Depends: the
# README's "xvfb-run -a build/linux/kelvor" after scripts/run.sh too.
# "LIST TOOL PACKAGE", checked against the package that owns TOOL here.
tools=$(cat <<EOF
packages-run.txt git git
packages-run.txt cmake cmake
packages-run.txt g++ g++
packages-run.txt make make
packages-run.txt rsvg-convert librsvg2-bin
packages-run.txt dpkg-shlibdeps dpkg-dev
packages-run.txt file file
packages-run.txt xvfb-run xvfb
packages-run.txt xauth xauth
packages.txt git git
packages.txt cmake cmake
packages.txt g++ g++
packages.txt readelf binutils
packages.txt strip binutils
packages.txt i686-w64-mingw32-objdump binutils-mingw-w64-i686
packages.txt i686-w64-mingw32-g++-posix g++-mingw-w64-i686-posix
packages.txt wine wine
packages.txt Xvfb xvfb
packages.txt xvfb-run xvfb
packages.txt xauth xauth
packages.txt xdotool xdotool
packages.txt xprop x11-utils
packages.txt xwininfo x11-utils
packages.txt xrdb x11-xserver-utils
packages.txt import imagemagick
packages.txt convert imagemagick
packages.txt ip iproute2
packages.txt ss iproute2
packages.txt setpriv util-linux
packages.txt unshare util-linux
packages.txt clang clang
packages.txt ntpdig ntpsec-ntpdig
packages.txt rsvg-convert librsvg2-bin
packages.txt sysctl procps
packages.txt pgrep procps
packages.txt python3 python3
packages.txt dpkg-shlibdeps dpkg-dev
packages.txt file file
packages.txt desktop-file-validate desktop-file-utils
packages.txt appstreamcli appstream
packages.txt lintian lintian
packages.txt strace strace
EOF
)
# Debian's own directories: a PATH may put other copies first. One dpkg -S
# for all, under each name the file may have (merged /usr, alternatives).
declare -A path_of
for tool in $(awk '{ print $2 }' <<<"$tools" | sort -u); do
  path_of[$tool]=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$tool")
done
owners=$(for path in "${path_of[@]}"; do echo "$path" "$(readlink -f "$path")" "${path/\/usr\//\/}"; done |
  xargs dpkg -S 2>/dev/null)
while read -r list tool package; do
  grep -Fqx "$package" <(kelvor_list_packages "$scripts/$list" | awk '{ print $2 }') ||
    { fail "$list names no $package, which $tool comes from"; continue; }
  path=${path_of[$tool]}
  [[ -n $path ]] || { fail "$tool, from $package, is not installed"; continue; }
  owner=$(for name in "$path" "$(readlink -f "$path")" "${path/\/usr\//\/}"; do
    sed -n "s|^\([^:]*\)\(:[^ ]*\)\?: $name\$|\1|p" <<<"$owners"; done | head -n1)
  [[ $owner == "$package" ]] ||
    dpkg-query -W -f='${Depends},${Pre-Depends}' "$package" | tr ',|' '\n\n' | awk '{ print $1 }' | grep -Fqx "$owner" ||
    fail "$tool comes from '$owner', which $package does not bring"
done <<<"$tools"

# --- Refused by name and by apt-cache's fields ------------------------------

for list in "$scripts"/packages*.txt; do
  expect kelvor_time_services_by_name "$list" ""
  expect kelvor_time_services_by_apt "$list" ""
  kelvor_refuse_time_services "$list" 2>/dev/null || fail "$list is refused"
done

# Alike but harmless: clients and libraries of the same projects, comments.
alike=$(with alike ntpsec-ntpdig python3-ntp '# chrony' 'git # ntpsec')
expect kelvor_time_services_by_name "$alike" ""
expect kelvor_time_services_by_apt "$alike" ""

for service in chrony htpdate ntp ntpsec ntpsec-ntpdate openntpd systemd-timesyncd systemd-timesyncd:i386 time-daemon; do
  expect kelvor_time_services_by_name "$(with "$service" "$service")" "$service"
done
if kelvor_refuse_time_services "$(with refused chrony)" 2>"$work/refused.err"; then
  fail "a list naming chrony is not refused"
fi
grep -q 'refused: chrony' "$work/refused.err" || fail "the refusal does not name chrony"

# Each of the two fields alone makes a time service by apt-cache: a
# repository of the test's own (file:, read by apt-get update into lists of
# its own), beside an empty status, holds a package with only one of them
# each, and two that merely look alike: one needs a time service, one
# provides a name that starts as time-daemon does.
repo=$work/repo
mkdir -p "$repo" "$work/repo-lists/partial" "$work/repo-parts"
# repo_package NAME FIELD: a stanza of the repository's Packages file.
repo_package() {
  printf 'Package: %s\nVersion: 1.0\nArchitecture: all\nMaintainer: Kelvor tests <tests@example.invalid>\n' "$1"
  printf 'Filename: ./%s_1.0_all.deb\nSize: 1000\nDescription: fixture\n%s\n\n' "$1" "$2"
}
{
  repo_package kelvor-provides-only "Provides: time-daemon"
  repo_package kelvor-conflicts-only "Conflicts: kelvor-else, time-daemon"
  repo_package kelvor-needs-one "Depends: time-daemon"
  repo_package kelvor-alike "Provides: time-daemon-tools"
} >"$repo/Packages"
echo "deb [trusted=yes] file:$repo ./" >"$work/repo.list"
use_root "$(dpkg_root repo-status </dev/null)"
kelvor_apt_options=(-o Dir::Etc::sourcelist="$work/repo.list" -o Dir::Etc::sourceparts="$work/repo-parts"
  -o Dir::State::lists="$work/repo-lists" -o Dir::Cache::pkgcache="$work/repo.pkgcache.bin"
  -o Dir::Cache::srcpkgcache="$work/repo.srcpkgcache.bin")
if ! kelvor_apt apt-get -q update >"$work/repo-update.out" 2>&1; then
  fail "apt-get update of the test's own repository: $(cat "$work/repo-update.out")"
else
  while read -r package wanted; do
    expect kelvor_time_services_by_apt "$(list "fields-$package" "$package")" "$wanted"
  done <<'EOF'
kelvor-provides-only kelvor-provides-only
kelvor-conflicts-only kelvor-conflicts-only
kelvor-needs-one
kelvor-alike
EOF
  kelvor_refuse_time_services "$(list conflicts-only kelvor-conflicts-only)" 2>"$work/conflicts.err" &&
    fail "a list of a package that only conflicts with time-daemon is not refused"
  grep -q 'conflicts-only: kelvor-conflicts-only' "$work/conflicts.err" ||
    fail "the refusal does not name kelvor-conflicts-only: $(cat "$work/conflicts.err")"
fi
use_root /var/lib/dpkg

if ! kelvor_apt_has_lists || ! kelvor_apt apt-cache show systemd-timesyncd >/dev/null 2>&1; then
  [[ $failures -gt 0 ]] && { echo "$failures failed"; exit 1; }
  echo "SKIP: the rows without apt passed; apt has no package lists for the rows of apt-cache and apt's plans"
  exit 77
fi

# ntp only depends on ntpsec: apt-cache's fields don't name it a time service.
expect kelvor_time_services_by_apt "$(with several chrony ntpsec openntpd ntp systemd-timesyncd:i386)" \
  "chrony ntpsec openntpd systemd-timesyncd:i386"

# --- apt's plans, against status files of the test's own --------------------

# A root without systemd: nothing installed.
bare=$(dpkg_root bare </dev/null)
# A root whose systemd-timesyncd, systemd and libsystemd0 are older than
# apt's: Wine's i386 libraries need libsystemd0:i386, which must be at the
# version of libsystemd0, and so apt upgrades systemd-timesyncd with it.
version=$(kelvor_apt apt-cache show --no-all-versions systemd-timesyncd | sed -n 's/^Version: //p' | head -n1)
old="$version~old"
older=$(
  {
    stanza libsystemd0 "$native" "install ok installed" "Multi-Arch: same"
    stanza systemd "$native" "install ok installed" "Depends: libsystemd0 (= $old)"
    stanza systemd-timesyncd "$native" "install ok installed" "Depends: systemd (= $old)"
  } | sed "s/^Version: 1.0\$/Version: $old/" | dpkg_root older
)

# in_plan ROOT LIST HEADING PACKAGE: whether apt's plan of LIST in ROOT
# names PACKAGE under "The following HEADING:".
in_plan() {
  kelvor_plan "$2"
  kelvor_plan_section "$2" "$3" | grep -Fqx "$4"
}

# no_time_service_in ROOT LIST: none of the time services is new in the plan.
no_time_service_in() {
  local service arch
  for service in $kelvor_time_services; do
    for arch in "" :i386; do
      in_plan "$1" "$2" "NEW packages will be installed" "$service$arch" &&
        fail "installing $(basename "$2") in $(basename "$1") brings in $service$arch: ${kelvor_holds[$2]}"
    done
  done
}

# has_holds ROOT LIST HOLD...: each HOLD is among the holds of LIST in ROOT.
has_holds() {
  local root=$1 list=$2 hold
  shift 2
  kelvor_plan "$list"
  for hold in "$@"; do
    [[ " ${kelvor_holds[$list]} " == *" $hold "* ]] ||
      fail "$(basename "$root"): '$hold' is not held back: '${kelvor_holds[$list]}'"
  done
}

use_root "$older"
# An installed time service, upgraded with the rest: allowed, and never held
# back (a hold of an installed package removes it).
upgrade=$(list upgrade "libsystemd0:i386" file)
kelvor_refuse_time_services "$upgrade" 2>"$work/older.err" ||
  fail "installing libsystemd0:i386 where systemd-timesyncd is older than apt's is refused: $(cat "$work/older.err")"
in_plan "$older" "$upgrade" "packages will be upgraded" systemd-timesyncd ||
  fail "the plan of libsystemd0:i386 in $(basename "$older") does not upgrade systemd-timesyncd, so the row shows nothing"
has_holds "$older" "$upgrade" chrony- chrony:i386- htpdate- ntpsec-ntpdate- openntpd- systemd-timesyncd:i386-
[[ " ${kelvor_holds[$upgrade]} " == *" systemd-timesyncd- "* ]] &&
  fail "the installed systemd-timesyncd is held back, which would remove it: ${kelvor_holds[$upgrade]}"
no_time_service_in "$older" "$upgrade"
upgrade_line="  dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-remove ${kelvor_missing[$upgrade]} ${kelvor_holds[$upgrade]}"

# The project's lists in a root without systemd: Wine's packages bring in
# systemd, which recommends systemd-timesyncd; it is held back, and the
# install goes on. apt plans a thousand packages here for seconds: these
# rows run beside the others, their failures counted at the end.
own_rows() {
  use_root "$bare"
  # A cache of its own: the rows beside these use the same status.
  kelvor_apt_options[1]=Dir::Cache::pkgcache="$work/bare-own.pkgcache.bin"
  local own=$work/own.txt own_run=$work/own-run.txt
  cp "$scripts/packages.txt" "$own"
  cp "$scripts/packages-run.txt" "$own_run"
  kelvor_refuse_time_services "$own" "$own_run" 2>"$work/bare.err" ||
    fail "installing the lists in a root without systemd is refused: $(cat "$work/bare.err")"
  in_plan "$bare" "$own" "NEW packages will be installed" systemd ||
    fail "the plan of the test list in $(basename "$bare") brings in no systemd, so the row shows nothing"
  has_holds "$bare" "$own" systemd-timesyncd- systemd-timesyncd:i386- chrony- chrony:i386- htpdate- ntpsec-ntpdate-
  no_time_service_in "$bare" "$own"
  no_time_service_in "$bare" "$own_run"
  # Release-aware: Debian 13 has no ntp at all, and a hold of a name that
  # apt does not know fails the whole install.
  if kelvor_apt apt-cache show ntp >/dev/null 2>&1; then
    has_holds "$bare" "$own" ntp- ntp:i386-
  elif [[ " ${kelvor_holds[$own]} " == *" ntp"[-:]* ]]; then
    fail "ntp, which apt does not know here, is held back: ${kelvor_holds[$own]}"
  fi
}
own_rows >"$work/own-rows.out" 2>&1 &
own_rows_pid=$!

use_root "$bare"
# A Recommends of one alone: systemd recommends systemd-timesyncd, radioclk
# "ntp | ntpsec | chrony" (where Debian has it). One list, one plan.
recommends=(systemd)
kelvor_apt apt-cache show radioclk >/dev/null 2>&1 && recommends+=(radioclk) || left_out+=("radioclk: apt has no such package here")
one=$(list recommends "${recommends[@]}")
kelvor_refuse_time_services "$one" 2>"$work/recommends.err" ||
  fail "a list of ${recommends[*]}, which only recommend time services, is refused: $(cat "$work/recommends.err")"
for package in "${recommends[@]}"; do
  in_plan "$bare" "$one" "NEW packages will be installed" "$package" || fail "the plan does not install $package"
done
no_time_service_in "$bare" "$one"

# A time service that the guard does not know by name is still found in
# what the install brings in (its fields: systemd-timesyncd provides
# time-daemon).
services=$kelvor_time_services
kelvor_time_services=${services/systemd-timesyncd/}
kelvor_forget_plans
kelvor_refuse_time_services "$(list unknown systemd)" 2>"$work/brought.err" &&
  fail "a list whose systemd brings in a time service not held back is not refused"
expect kelvor_time_services_by_install "$work/unknown" "systemd-timesyncd (installing the list brings it in)"
grep -q 'unknown: systemd-timesyncd (installing the list brings it in)' "$work/brought.err" ||
  fail "the refusal does not name systemd-timesyncd: $(cat "$work/brought.err")"
# A name that apt does not know is not held back: the install goes on.
kelvor_time_services="$services kelvor-no-such-service"
kelvor_forget_plans
kelvor_refuse_time_services "$(list unknown-name file)" 2>"$work/unknown-name.err" ||
  fail "a time service name that apt does not know fails the install: $(cat "$work/unknown-name.err")"
[[ ${kelvor_holds[$work/unknown-name]} == *kelvor-no-such-service* ]] &&
  fail "a name that apt does not know is held back: ${kelvor_holds[$work/unknown-name]}"
kelvor_time_services=$services

# A Depends on one stops the install, with apt's own message. Release-aware:
# the first of these that apt can install (ntpdate depends on ntpsec-ntpdate
# on Debian 12; on Debian 13 it is only a name that ntpsec-ntpdate provides).
depends=""
for package in ntpdate debian-cloud-images-packages freedombox; do
  kelvor_apt apt-cache policy "$package" 2>/dev/null | grep '^  Candidate: [^(]' >/dev/null && { depends=$package; break; }
done
if [[ -z $depends ]]; then
  left_out+=("a Depends on a time service: apt has none of ntpdate, debian-cloud-images-packages, freedombox")
else
  if kelvor_refuse_time_services "$(list depends "$depends")" 2>"$work/depends.err"; then
    fail "a list of $depends, which depends on a time service, is not refused"
  fi
  grep -q "held broken packages" "$work/depends.err" && grep -q "^ $depends : Depends: " "$work/depends.err" ||
    fail "the refusal of $depends does not give apt's message: $(cat "$work/depends.err")"
fi

# --- One plan per list and run; the line for a user who is not root ---------

# As nobody (when run as root), through an apt-get that counts its calls:
# the guard over two lists, then the install of the first, which prints
# its line and stops.
mkdir -p "$work/bin" "$work/user"
printf '#!/bin/sh\necho "$*" >>"%s/apt-get.calls"\nexec /usr/bin/apt-get "$@"\n' "$work" >"$work/bin/apt-get"
chmod 755 "$work/bin/apt-get"
: >"$work/apt-get.calls"
chmod 666 "$work/apt-get.calls"
chmod 777 "$work/user"
# nobody cannot read a tree under root's home (mode 700 on a fresh Debian):
# the guard is sourced from a copy of its own there.
cp "$scripts/deps.sh" "$work/deps.sh"
scripts=$work
as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
# The second list misses nothing in that root: no plan at all.
first=$upgrade second=$(list second libsystemd0)
"${as_user[@]}" env HOME="$work/user" PATH="$work/bin:$PATH" bash -c '
  source "$1/deps.sh"
  kelvor_dpkg_admindir=$2
  kelvor_apt_options=(-o Dir::Cache::pkgcache="$3/pkgcache.bin" -o Dir::Cache::srcpkgcache="$3/../srcpkgcache.bin")
  kelvor_refuse_time_services "$4" "$5" || exit 2
  kelvor_install_deps "$4"' line "$scripts" "$older" "$work/user" "$first" "$second" >"$work/line.out" 2>&1
status=$?
[[ $status -eq 1 ]] || fail "as a user, the install of a list ends with $status, not 1: $(cat "$work/line.out")"
plans=$(grep -c ' install ' "$work/apt-get.calls")
[[ $plans -eq 1 ]] ||
  fail "apt-get made $plans plans for a list and one that misses nothing, expected one: $(cat "$work/apt-get.calls")"
[[ $upgrade_line == *systemd-timesyncd:i386-* ]] || fail "no holds to compare: $upgrade_line"
grep -Fqx -- "$upgrade_line" "$work/line.out" ||
  fail "the line printed for a user is not the install, holds included: $(cat "$work/line.out")"

wait "$own_rows_pid"
cat "$work/own-rows.out"
failures=$((failures + $(grep -c '^FAIL' "$work/own-rows.out")))

if [[ $failures -gt 0 ]]; then
  echo "$failures failed"
  exit 1
fi
if [[ ${#left_out[@]} -gt 0 ]]; then
  printf 'SKIP: every row run passed; left out: %s\n' "${left_out[@]}"
  exit 77
fi
echo "all rows passed"
exit
}
