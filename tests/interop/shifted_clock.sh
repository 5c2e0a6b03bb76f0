# shifted_clock.sh: sourced (by sh and by bash) by the scripts that run the
# real NTP servers. Each server reads a clock SERVER_AHEAD seconds ahead of
# this machine's, so that the offset the program measures from it has a known
# sign, size and fraction: libfaketime, preloaded into the server alone,
# shifts the time it reads; the system clock itself is never set.
#
#   SERVER_AHEAD          the shift, in seconds
#   SERVER_AHEAD_SECONDS  the same, rounded to the nearest second
#   SERVER_AHEAD_TEXT     the sentence the program shows for it
#   shifted_clock_check            prints why no server can run shifted here, or nothing
#   shifted_clock_env [LIBRARY...] prints the env command that runs a program
#                                  on the shifted clock, with LIBRARY preloaded
#                                  after libfaketime
#   shifted_clock_status DIR PORT  writes DIR/status for the tests: "running",
#                                  the port, the shift and its sentence

SERVER_AHEAD=5.3
SERVER_AHEAD_SECONDS=5
SERVER_AHEAD_TEXT="5 seconds behind"

shifted_clock_library() {
  for library in /usr/lib/*/faketime/libfaketime.so.1; do
    [ -e "$library" ] && { echo "$library"; return 0; }
  done
  return 1
}

shifted_clock_check() {
  shifted_clock_library >/dev/null || echo "libfaketime is not installed (scripts/packages.txt lists it)"
}

shifted_clock_env() {
  preload=$(shifted_clock_library) || return 1
  for library in "$@"; do preload=$preload:$library; done
  # The monotonic clock, on which the servers time their own work, stays.
  echo "env LD_PRELOAD=$preload FAKETIME=+$SERVER_AHEAD FAKETIME_DONT_FAKE_MONOTONIC=1"
}

shifted_clock_status() {
  printf 'running\n%s\n%s\n%s\n' "$2" "$SERVER_AHEAD" "$SERVER_AHEAD_TEXT" >"$1/status"
}
