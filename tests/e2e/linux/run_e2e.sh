#!/usr/bin/env bash
# run_e2e.sh CASE KELVOR FAKE_SNTP_SERVER CLOSE_WINDOW ARTIFACTS_DIR [FIELD_SAMPLER [SETTABLE_CLOCK [RTC_GUARD]]]
# One Linux end-to-end case: cases/CASE.sh, or for CASE NAME-VALUE where no
# such file is, cases/NAME.sh with VALUE as its argument (dpi-144,
# timedated-no-agent). The case
# runs in a world of its own that e2e_lib.sh makes and removes. Needs root
# (else 77).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
case_name=$1 kelvor=$2 fake_server=$3 close_window=$4 artifacts=$5 sampler=${6:-} settable_clock=${7:-} rtc_guard=${8:-}
source "$here/e2e_lib.sh"

case_file=$here/cases/$case_name.sh case_args=()
if [ ! -f "$case_file" ] && [[ $case_name =~ ^([^-]+)-(.+)$ ]]; then
  case_file=$here/cases/${BASH_REMATCH[1]}.sh case_args=("${BASH_REMATCH[2]}")
fi
[ -f "$case_file" ] || fail "unknown case: no cases/$case_name.sh"

e2e_world
source "$case_file" "${case_args[@]}"
say "passed"
