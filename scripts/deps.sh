# Sourced by run.sh and test.sh: installs the Debian packages listed in
# packages.txt that are missing (as root), or says how to (as anyone else).

kelvor_missing_packages() {
  local wanted package
  wanted=$(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/packages.txt" | sed '/^$/d')
  for package in $wanted; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}

kelvor_install_deps() {
  local missing
  missing=$(kelvor_missing_packages | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Kelvor needs these Debian packages; install them as root with:" >&2
    echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y $missing" >&2
    exit 1
  fi
  echo "Installing: $missing"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  # chrony is a test peer only: keep its service (which would discipline this
  # machine's clock) from being started by the install.
  local policy=/usr/sbin/policy-rc.d created_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy" && created_policy=1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
  local status=$?
  [ -n "$created_policy" ] && rm -f "$policy"
  [ $status -eq 0 ] || exit $status
}
