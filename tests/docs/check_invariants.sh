#!/usr/bin/env bash
# check_invariants.sh SOURCE_DIR: the rule of ARCHITECTURE.md that no single
# file shows: in the program's own code (clock/, net/, ui/, res/) only
# clock/clock.cpp calls the system clock, to read it and to set it; the one
# other reading is the C library's time() in ui/startup_checks.cpp, which
# the start-up check compares with it.
set -euo pipefail
cd "$1"

# The Win32 clock functions by name (one is looked up by it, another taken
# as a pointer), the POSIX ones where called; comment lines left out.
win32='\b(GetSystemTime(Precise)?AsFileTime|GetSystemTime|SetSystemTime|GetLocalTime|SetLocalTime|NtQuerySystemTime|NtSetSystemTime)\b'
posix='\b(clock_gettime|clock_settime|gettimeofday|settimeofday|adjtimex|clock_adjtime|stime|time)\s*\('
calls=$(grep -rnE "$win32|$posix" clock net ui res | grep -vE '^[^:]+:[0-9]+:\s*//' || true)

status=0
others=$(echo "$calls" | grep -vE '^clock/clock\.cpp:' | grep -vE '^ui/startup_checks\.cpp:[0-9]+:.*std::time\(nullptr\)' | grep . || true)
if [ -n "$others" ]; then
  echo "FAIL: the system clock is called outside clock/clock.cpp:"
  echo "$others"
  status=1
fi
# The rule holds only while clock/clock.cpp is where the calls are found.
for call in GetSystemTimeAsFileTime GetSystemTimePreciseAsFileTime SetSystemTime; do
  echo "$calls" | grep -q "^clock/clock\.cpp:.*\b$call\b" ||
    { echo "FAIL: clock/clock.cpp no longer calls $call: the check looks for the wrong names"; status=1; }
done
[ "$status" -eq 0 ] && echo "only clock/clock.cpp calls the system clock ($(echo "$calls" | wc -l) calls found)"
exit "$status"
