# Sourced by run.sh and test.sh: installs the Debian packages of a list that
# are missing (as root), or says exactly how to (as anyone else). A list must
# never bring in a time service: installing one replaces the machine's own
# and starts it with every boot (the tests unpack their NTP servers instead,
# tests/interop/fetch_deb.sh). A time service that is installed is the
# machine's own: apt may upgrade it with the rest, never take it away
# (--no-remove). Every other one is held back in the install itself (apt's
# trailing minus), so that a Recommends of one is left out and a Depends on
# one stops apt with its own message.

# Where dpkg keeps its state, and apt options of the caller's own: the tests
# point them at a status file and caches of their own.
kelvor_dpkg_admindir=/var/lib/dpkg
kelvor_apt_options=()

# kelvor_apt COMMAND ARG...: apt-get or apt-cache on the packages of
# kelvor_dpkg_admindir, with messages in English (they are parsed).
kelvor_apt() {
  LC_ALL=C "$1" -o Dir::State::status="$kelvor_dpkg_admindir/status" "${kelvor_apt_options[@]}" "${@:2}"
}

# kelvor_foreign_architectures: those that the dpkg of kelvor_dpkg_admindir
# has added, from the same place as its status.
kelvor_foreign_architectures() {
  dpkg --admindir="$kelvor_dpkg_admindir" --print-foreign-architectures
}

# The packages of the lists given, one a line, as "LIST PACKAGE"; a "#"
# starts a comment, also after a name.
kelvor_list_packages() {
  local list package
  for list in "$@"; do
    for package in $(sed 's/#.*//' "$list"); do
      echo "$list $package"
    done
  done
}

# Debian's time services, known by name: apt-cache knows nothing before a
# fresh machine's first apt-get update. Those that provide time-daemon
# (chrony, ntpsec, openntpd, systemd-timesyncd); ntp, which depends on
# ntpsec (Debian 12 only); and htpdate and ntpsec-ntpdate, which declare no
# time-daemon but set the clock at boot or when a network comes up.
kelvor_time_services="chrony htpdate ntp ntpsec ntpsec-ntpdate openntpd systemd-timesyncd"

# kelvor_time_services_by_name LIST...: "LIST: PACKAGE" for each listed
# package that is a known time service, or the virtual time-daemon.
kelvor_time_services_by_name() {
  local list package
  kelvor_list_packages "$@" | while read -r list package; do
    case " $kelvor_time_services time-daemon " in
      *" ${package%%:*} "*) echo "$list: $package" ;;
    esac
  done
}

# The packages that name time-daemon at all, out of its reverse lists in
# apt-cache: kelvor_time_daemons reads only those. Learnt once a run, as
# every apt-cache call takes a second or more; run it outside $(...).
kelvor_time_daemon_kin=""
kelvor_time_daemon_kin_learnt=""
kelvor_learn_time_daemon_kin() {
  [ -n "$kelvor_time_daemon_kin_learnt" ] && return 0
  kelvor_time_daemon_kin=$(kelvor_apt apt-cache showpkg time-daemon 2>/dev/null | awk '
    /^(Package|Versions|Reverse Depends|Dependencies|Provides|Reverse Provides):/ { listed = /^Reverse/; next }
    listed { sub(/[,:].*/, "", $1); print $1 }' | sort -u) || true
  kelvor_time_daemon_kin_learnt=1
}

# kelvor_time_daemons NAME...: those of the packages named (architecture
# left off) that, by apt-cache, provide time-daemon or conflict with it (as
# every time service does, so that only one runs).
kelvor_time_daemons() {
  local names
  kelvor_learn_time_daemon_kin
  names=$(printf '%s\n' "${@%%:*}" | sort -u | grep -Fx -f <(echo "$kelvor_time_daemon_kin"))
  [ -n "$names" ] || return 0
  # shellcheck disable=SC2086
  kelvor_apt apt-cache show $names 2>/dev/null | awk '
    /^Package:/ { package = $2 }
    /^(Provides|Conflicts):/ {
      sub(/^[^:]*:/, "")
      n = split($0, items, ",")
      for (i = 1; i <= n; i++) {
        split(items[i], words, " ")
        if (words[1] == "time-daemon") print package
      }
    }' | sort -u
}

# kelvor_time_services_by_apt LIST...: "LIST: PACKAGE" for each listed
# package that is a time service by apt-cache.
kelvor_time_services_by_apt() {
  local entries services list package
  entries=$(kelvor_list_packages "$@")
  [ -n "$entries" ] || return 0
  # shellcheck disable=SC2046
  services=$(kelvor_time_daemons $(echo "$entries" | awk '{ print $2 }' | sort -u))
  echo "$entries" | while read -r list package; do
    echo "$services" | grep -Fqx "${package%%:*}" && echo "$list: $package"
  done
  return 0
}

# kelvor_installed_packages: "PACKAGE:ARCH" for each package installed
# (held ones too), and for each name that one of them provides.
kelvor_installed_packages() {
  dpkg-query --admindir="$kelvor_dpkg_admindir" -W \
    -f='${db:Status-Status} ${Package}:${Architecture} ${Architecture},${Provides}\n' | awk '
    $1 == "installed" {
      print $2
      arch = $3; sub(/,.*/, "", arch)
      sub(/^[^ ]* [^ ]* [^,]*,/, "")
      n = split($0, items, ",")
      for (i = 1; i <= n; i++) {
        split(items[i], words, " ")
        if (words[1] != "") print words[1] ":" arch
      }
    }'
}

# kelvor_missing_packages LIST: the listed packages that are not installed,
# a name without an architecture being this machine's own (or "all"). A
# name that an installed package provides is there (on Debian 13, libssl3
# is only provided, by libssl3t64).
kelvor_missing_packages() {
  local installed native list package
  installed=$(kelvor_installed_packages)
  native=$(dpkg --print-architecture)
  kelvor_list_packages "$1" | while read -r list package; do
    case $package in
      *:*) grep -Fqx "$package" <<<"$installed" || echo "$package" ;;
      *) grep -Fqx -e "$package:$native" -e "$package:all" <<<"$installed" || echo "$package" ;;
    esac
  done
}

# kelvor_apt_has_lists: whether apt has package lists (a fresh machine has
# none before its first apt-get update).
kelvor_apt_has_lists() {
  local lists
  eval "$(apt-config shell lists Dir::State::lists/d)"
  compgen -G "${lists%/}/*_Packages*" >/dev/null
}

# The names of the time services that apt knows, "NAME" for the machine's
# own architecture and "NAME:ARCH" for the others (and for i386, which the
# test list's install adds): learnt once a run, outside $(...), as
# kelvor_time_daemon_kin. apt-cache policy heads each package that it knows
# with "NAME:", the machine's own architecture left off.
kelvor_known_time_services=""
kelvor_known_time_services_learnt=""
kelvor_learn_known_time_services() {
  [ -n "$kelvor_known_time_services_learnt" ] && return 0
  local arch service names=()
  for service in $kelvor_time_services; do
    names+=("$service")
    for arch in $(kelvor_foreign_architectures) i386; do names+=("$service:$arch"); done
  done
  kelvor_known_time_services=$(kelvor_apt apt-cache policy "${names[@]}" 2>/dev/null |
    sed -n 's/^\([^ ].*\):$/\1/p') || true
  kelvor_known_time_services_learnt=1
}

# kelvor_time_service_holds LIST: apt's holds ("NAME- NAME:ARCH- ...") of
# every time service that is not installed, for each architecture of the
# machine and of the list, so that apt can take none in any architecture.
# Only names that apt knows: an unknown one fails the whole install. An
# architecture that the install adds first is not known yet: there a name
# counts as known where apt knows it natively, as Debian builds each of these
# for i386 as for amd64.
kelvor_time_service_holds() {
  local native foreign installed arches arch service held=()
  kelvor_learn_known_time_services
  native=$(dpkg --print-architecture)
  foreign=$(kelvor_foreign_architectures)
  installed=$(kelvor_installed_packages)
  arches=$({ echo "$foreign"
    kelvor_missing_packages "$1" | sed -n 's/^.*://p'; } | sort -u | grep -vx "$native") || true
  for service in $kelvor_time_services; do
    grep -Fqx "$service" <<<"$kelvor_known_time_services" || continue
    grep -Fqx -e "$service:$native" -e "$service:all" <<<"$installed" || held+=("$service-")
    for arch in $arches; do
      grep -Fqx "$service:$arch" <<<"$installed" && continue
      if grep -qx "$arch" <<<"$foreign"; then
        grep -Fqx "$service:$arch" <<<"$kelvor_known_time_services" || continue
      fi
      held+=("$service:$arch-")
    done
  done
  echo "${held[*]}"
}

# The install that kelvor_install_deps makes of each list, as apt plans it,
# once a run: the missing packages, the holds, apt's output and status
# (nothing for a list that misses none). Forgotten when the package lists
# change.
declare -gA kelvor_missing=() kelvor_holds=() kelvor_plan_output=() kelvor_plan_status=()

# kelvor_plan LIST: apt's plan of LIST's install, unless made. Run it
# outside $(...), or what it finds is forgotten with the subshell.
# --print-uris stops apt after the plan (--assume-no before any prompt; no
# lock taken): apt-get -s plans the same, then takes 20 s to order the 570
# packages that a machine without Wine installs.
kelvor_plan() {
  local list=$1 missing holds="" status=0 plan=""
  [ -n "${kelvor_plan_status[$list]:-}" ] && return 0
  missing=$(kelvor_missing_packages "$list" | tr '\n' ' ')
  missing=${missing% }
  if [ -n "$missing" ]; then
    kelvor_learn_known_time_services
    holds=$(kelvor_time_service_holds "$list")
    # shellcheck disable=SC2086
    plan=$(kelvor_apt apt-get -q --print-uris --assume-no -o Debug::NoLocking=1 --no-remove \
      install $missing $holds </dev/null 2>&1) || status=$?
  fi
  kelvor_missing[$list]=$missing
  kelvor_holds[$list]=$holds
  kelvor_plan_output[$list]=$plan
  kelvor_plan_status[$list]=$status
}

kelvor_forget_plans() {
  kelvor_missing=() kelvor_holds=() kelvor_plan_output=() kelvor_plan_status=()
  kelvor_time_daemon_kin_learnt="" kelvor_known_time_services_learnt=""
}

# kelvor_plan_section LIST HEADING: the packages that apt's plan of LIST
# names under "The following HEADING:", one a line.
kelvor_plan_section() {
  echo "${kelvor_plan_output[$1]}" | awk -v heading="The following $2:" '
    $0 == heading { in_section = 1; next }
    /^[^ ]/ { in_section = 0 }
    in_section { for (i = 1; i <= NF; i++) print $i }'
}

# kelvor_time_services_by_install LIST...: "LIST: PACKAGE (...)" for each
# time service that installing the list's missing packages would bring in
# new besides them (the holds keep out the known ones). An upgrade of an
# installed one is the machine's own. Fails, with apt's messages, where apt
# cannot make the install: a Depends on a time service held back, or before
# the first apt-get update.
kelvor_time_services_by_install() {
  local list brought status=0
  kelvor_learn_time_daemon_kin
  for list in "$@"; do
    kelvor_plan "$list"
    if [ "${kelvor_plan_status[$list]}" -ne 0 ]; then
      echo "apt-get cannot install the missing packages of $list with the time services held back (${kelvor_holds[$list]}):" >&2
      echo "${kelvor_plan_output[$list]}" | sed -n '/unmet dependencies:/,$p; /^E: /p' | awk '!seen[$0]++' >&2
      status=1
      continue
    fi
    brought=$(kelvor_plan_section "$list" "NEW packages will be installed" |
      grep -Fvx -f <(tr ' ' '\n' <<<"${kelvor_missing[$list]}"))
    # shellcheck disable=SC2086
    kelvor_time_daemons $brought | sed "s|^|$list: |; s|\$| (installing the list brings it in)|"
  done
  return $status
}

# kelvor_refuse_time_services LIST...: fails, naming them, if any list names
# a time service or installing it would bring one in; fails with apt's
# messages where apt, with package lists, cannot make the install. Before
# the first apt-get update that is only said.
kelvor_refuse_time_services() {
  local list found unplanned=()
  kelvor_learn_time_daemon_kin
  # A list that names one needs no plan to be refused.
  found=$({ kelvor_time_services_by_name "$@"; kelvor_time_services_by_apt "$@"; } | sort -u)
  if [ -z "$found" ]; then
    for list in "$@"; do
      kelvor_plan "$list"
      [ "${kelvor_plan_status[$list]}" -eq 0 ] || unplanned+=("$list")
    done
    found=$(kelvor_time_services_by_install "$@" 2>/dev/null | sort -u) || true
  fi
  if [ -n "$found" ]; then
    echo "A package list names or brings in a time service, which would replace this machine's own:" >&2
    echo "$found" | sed 's/^/  /' >&2
    return 1
  fi
  [ "${#unplanned[@]}" -eq 0 ] && return 0
  if ! kelvor_apt_has_lists; then
    echo "  (what installing the lists would bring in is checked once apt has package lists)" >&2
    return 0
  fi
  # A list that names an architecture the machine lacks yet cannot be planned
  # before the install adds it; the install plans it again after.
  local configured pending=()
  configured=$(dpkg --print-architecture; kelvor_foreign_architectures)
  for list in "${unplanned[@]}"; do
    tr ' ' '\n' <<<"${kelvor_missing[$list]}" | sed -n 's/^.*://p' | grep -Fqvx "$configured" ||
      pending+=("$list")
  done
  [ "${#pending[@]}" -eq 0 ] && return 0
  # Again, for apt's messages.
  kelvor_time_services_by_install "${pending[@]}" >/dev/null
}

# kelvor_install_deps LIST: LIST is a file of package names, one a line.
# --no-remove: apt stops rather than take away anything the machine has,
# above all the time service that it runs.
kelvor_install_deps() {
  local list=$1 missing arch_step=""
  kelvor_refuse_time_services "$list" || exit 1
  missing=${kelvor_missing[$list]}
  [ -z "$missing" ] && return 0
  case " $missing" in *":i386"*) arch_step="dpkg --add-architecture i386 && " ;; esac
  if [ "$(id -u)" -ne 0 ]; then
    echo "Kelvor needs these Debian packages: $missing" >&2
    if kelvor_apt_has_lists; then
      echo "Install them as root, the time services that this machine lacks held back, with:" >&2
      echo "  ${arch_step}apt-get update && apt-get install -y --no-remove $missing ${kelvor_holds[$list]}" >&2
    else
      echo "apt has no package lists yet: as root, run '${arch_step}apt-get update', then this command again for the line that installs them." >&2
    fi
    exit 1
  fi
  echo "Installing: $missing"
  if [ -n "$arch_step" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  # Fresh package lists may know more about what the list names.
  kelvor_forget_plans
  kelvor_refuse_time_services "$list" || exit 1
  echo "Holding back the time services that this machine lacks: ${kelvor_holds[$list]}"
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-remove ${kelvor_missing[$list]} ${kelvor_holds[$list]}
}
