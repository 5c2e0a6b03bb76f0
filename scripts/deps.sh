# Sourced by run.sh and test.sh: installs the Debian packages of a list that
# are missing (as root), or says exactly how to (as anyone else). A list must
# never bring in a time service: installing one replaces the machine's own
# and starts it with every boot (the tests unpack their NTP servers instead,
# tests/interop/fetch_deb.sh).

# The packages of the lists given, one a line, as "LIST PACKAGE".
kelvor_list_packages() {
  local list package
  for list in "$@"; do
    for package in $(grep -v '^#' "$list" | sed '/^$/d'); do
      echo "$list $package"
    done
  done
}

# Debian's time services (Debian 12: those that provide time-daemon, and ntp,
# which depends on ntpsec), known by name: apt-cache knows nothing before a
# fresh machine's first apt-get update.
kelvor_known_time_services="chrony ntp ntpsec openntpd systemd-timesyncd time-daemon"

# kelvor_time_services_by_name LIST...: "LIST: PACKAGE" for each listed
# package that is a known time service.
kelvor_time_services_by_name() {
  local list package
  kelvor_list_packages "$@" | while read -r list package; do
    case " $kelvor_known_time_services " in
      *" ${package%%:*} "*) echo "$list: $package" ;;
    esac
  done
}

# kelvor_time_daemons NAME...: those of the packages named (architecture
# left off) that, by apt-cache, provide time-daemon or conflict with it (as
# every time service does, so that only one runs).
kelvor_time_daemons() {
  [ "$#" -gt 0 ] || return 0
  # One apt-cache call for all: each takes about a second.
  apt-cache show "${@%%:*}" 2>/dev/null | awk '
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

# kelvor_time_services_by_install LIST...: "LIST: PACKAGE (...)" for each
# time service that installing the list's missing packages would bring in
# besides them, through Depends or Recommends, as apt-get simulates (-s) the
# install that kelvor_install_deps makes. Fails, with apt's errors, where
# apt cannot simulate it (and so could not make it either).
kelvor_time_services_by_install() {
  local list missing simulation brought status=0
  for list in "$@"; do
    missing=$(kelvor_missing_packages "$list")
    [ -n "$missing" ] || continue
    # Without --no-remove, so that apt shows its plan also where it would
    # take away this machine's time service for another one.
    # shellcheck disable=SC2086
    if ! simulation=$(LC_ALL=C apt-get -s -q install $missing 2>&1); then
      echo "apt-get cannot simulate installing the missing packages of $list:" >&2
      echo "$simulation" | grep '^E: ' >&2
      status=1
      continue
    fi
    brought=$(echo "$simulation" | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -Fvx "$missing")
    # shellcheck disable=SC2086
    kelvor_time_daemons $brought | sed "s|^|$list: |; s|\$| (installing the list brings it in)|"
  done
  return $status
}

# kelvor_refuse_time_services LIST...: fails, naming them, if any list names
# a time service or installing it would bring one in. Where apt cannot yet
# simulate the install (before the first apt-get update), that is said.
kelvor_refuse_time_services() {
  local found
  found=$({ kelvor_time_services_by_name "$@"; kelvor_time_services_by_apt "$@"
    kelvor_time_services_by_install "$@" || echo "  (what installing it would bring in is checked once apt can simulate it)" >&2
  } | sort -u)
  [ -z "$found" ] && return 0
  echo "A package list names or brings in a time service, which would replace this machine's own:" >&2
  echo "$found" | sed 's/^/  /' >&2
  return 1
}

# kelvor_missing_packages LIST: the listed packages that are not installed,
# a name without an architecture being this machine's own (or "all").
kelvor_missing_packages() {
  local list=$1 installed native package
  # One dpkg-query for all: the guard above asks for every list.
  installed=$(dpkg-query -W -f='${Status} ${Package}:${Architecture}\n' | sed -n 's/^install ok installed //p')
  native=$(dpkg --print-architecture)
  for package in $(grep -v '^#' "$list" | sed '/^$/d'); do
    case $package in
      *:*) grep -Fqx "$package" <<<"$installed" || echo "$package" ;;
      *) grep -Fqx -e "$package:$native" -e "$package:all" <<<"$installed" || echo "$package" ;;
    esac
  done
}

# kelvor_install_deps LIST: LIST is a file of package names, one a line.
# --no-remove: apt stops rather than take away anything the machine has,
# above all the time service that it runs.
kelvor_install_deps() {
  local list=$1 missing
  kelvor_refuse_time_services "$list" || exit 1
  missing=$(kelvor_missing_packages "$list" | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  local arch_step=""
  case " $missing" in *":i386"*) arch_step="dpkg --add-architecture i386 && " ;; esac
  if [ "$(id -u)" -ne 0 ]; then
    echo "Kelvor needs these Debian packages; install them as root with:" >&2
    echo "  ${arch_step}apt-get update && apt-get install -y --no-remove $missing" >&2
    exit 1
  fi
  echo "Installing: $missing"
  if [ -n "$arch_step" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  # Fresh package lists may know more about what the list names.
  kelvor_refuse_time_services "$list" || exit 1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-remove $missing
}
