# Sourced by run.sh and test.sh: installs the Debian packages of a list that
# are missing (as root), or says exactly how to (as anyone else).

kelvor_missing_packages() {
  local list=$1 package
  for package in $(grep -v '^#' "$list" | sed '/^$/d'); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}

# kelvor_install_deps LIST: LIST is a file of package names, one a line.
kelvor_install_deps() {
  local list=$1 missing
  missing=$(kelvor_missing_packages "$list" | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  local arch_step=""
  case " $missing" in *":i386"*) arch_step="dpkg --add-architecture i386 && " ;; esac
  if [ "$(id -u)" -ne 0 ]; then
    echo "Kelvor needs these Debian packages; install them as root with:" >&2
    echo "  ${arch_step}apt-get update && apt-get install -y $missing" >&2
    exit 1
  fi
  echo "Installing: $missing"
  if [ -n "$arch_step" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  # chrony is only a test peer: keep its service, which would discipline this
  # machine's clock, from being started by the install.
  local policy=/usr/sbin/policy-rc.d created_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy" && created_policy=1
  fi
  local status=0
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing || status=$?
  [ -n "$created_policy" ] && rm -f "$policy"
  [ $status -eq 0 ] || exit $status
}
