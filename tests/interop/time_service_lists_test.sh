#!/usr/bin/env bash
# time_service_lists_test.sh SCRIPTS: the test command's guard against
# package lists that name a time service or bring one in (scripts/deps.sh).
# The project's own lists must pass; each of Debian's time services added to
# one must be named, by the known names and, where apt-cache has package
# lists, by its Provides/Conflicts of time-daemon alone; a package that is
# none but whose dependencies bring one in must be refused, as apt-get
# simulates its install (nothing is installed); names that only look alike
# pass.
set -uo pipefail
scripts=$1
source "$scripts/deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect CHECK LIST WANTED: CHECK's findings in LIST, package names only,
# must be WANTED (space separated, sorted; empty for none).
expect() {
  local check=$1 list=$2 wanted=$3 got
  got=$("$check" "$list" | sed 's/^.*: //' | sort | tr '\n' ' ' | sed 's/ $//')
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: $check $(basename "$list"): found '$got', expected '$wanted'"
    failures=$((failures + 1))
  fi
}

# with NAME PACKAGE...: a copy of scripts/packages.txt with PACKAGE... added.
with() {
  local name=$1
  shift
  cp "$scripts/packages.txt" "$work/$name"
  printf '%s\n' "$@" >>"$work/$name"
  echo "$work/$name"
}

for list in "$scripts"/packages*.txt; do
  expect kelvor_time_services_by_name "$list" ""
  expect kelvor_time_services_by_apt "$list" ""
  kelvor_refuse_time_services "$list" 2>/dev/null || { echo "FAIL: $list is refused"; failures=$((failures + 1)); }
done

# Alike but harmless: clients and libraries of the same projects, a comment.
alike=$(with alike ntpsec-ntpdig python3-ntp '# chrony')
expect kelvor_time_services_by_name "$alike" ""
expect kelvor_time_services_by_apt "$alike" ""

for service in chrony ntp ntpsec openntpd systemd-timesyncd systemd-timesyncd:i386; do
  expect kelvor_time_services_by_name "$(with "$service" "$service")" "$service"
done
if kelvor_refuse_time_services "$(with refused chrony)" 2>"$work/refused.err"; then
  echo "FAIL: a list naming chrony is not refused"
  failures=$((failures + 1))
fi
grep -q 'refused: chrony' "$work/refused.err" || { echo "FAIL: the refusal does not name chrony"; failures=$((failures + 1)); }

apt_rows=skipped
if apt-cache show chrony >/dev/null 2>&1; then
  apt_rows=run
  # ntp only depends on ntpsec: apt-cache's fields don't name it a time service.
  expect kelvor_time_services_by_apt "$(with several chrony ntpsec openntpd ntp systemd-timesyncd:i386)" \
    "chrony ntpsec openntpd systemd-timesyncd:i386"

  # What installing a list would bring in besides what it names: nothing for
  # the project's own lists and the look-alikes.
  for list in "$scripts"/packages*.txt "$alike"; do
    expect kelvor_time_services_by_install "$list" ""
  done
  # radioclk is no time service, by name or by its fields, but recommends
  # "ntp | ntpsec | chrony": apt installs ntp, which depends on ntpsec. ntp
  # names no time-daemon itself, so only what it brings in shows it. Where
  # one of them is installed already, nothing new comes in: those rows wait.
  printf '%s\n' radioclk ntp ntpsec chrony >"$work/these"
  if [[ $(kelvor_missing_packages "$work/these" | wc -l) -ne 4 ]]; then
    echo "NOTE: one of radioclk, ntp, ntpsec, chrony is installed here; the rows of what radioclk and ntp bring in are left out"
    apt_rows=partly
  else
    radioclk=$(with radioclk radioclk)
    expect kelvor_time_services_by_name "$radioclk" ""
    expect kelvor_time_services_by_apt "$radioclk" ""
    expect kelvor_time_services_by_install "$(with ntp ntp)" "ntpsec (installing the list brings it in)"
    if kelvor_refuse_time_services "$radioclk" 2>"$work/brought.err"; then
      echo "FAIL: a list whose radioclk brings in ntpsec is not refused"
      failures=$((failures + 1))
    fi
    grep -q 'radioclk: ntpsec (installing the list brings it in)' "$work/brought.err" ||
      { echo "FAIL: the refusal does not name ntpsec: $(cat "$work/brought.err")"; failures=$((failures + 1)); }
  fi
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures failed"
  exit 1
fi
if [[ $apt_rows == skipped ]]; then
  echo "SKIP: the known names pass; apt-cache has no package lists for the apt-cache rows"
  exit 77
fi
[[ $apt_rows == partly ]] && echo "all rows run passed" || echo "all rows passed"
