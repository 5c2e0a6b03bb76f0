# e2e_lib.sh: sourced by the Linux end-to-end scripts, which each make a
# network namespace NS, its /etc/netns/NS and a work folder under /tmp, and
# run X clients on a display of their own with x COMMAND....
#
#   netns_guard NS PATH...   once this script is gone, however it ended,
#                            kills what still runs in NS, then removes NS,
#                            /etc/netns/NS and each PATH
#   capture WINDOW FILE      a screenshot of WINDOW; fails at once, saying
#                            so, when the window is gone
#
# ctest ends a test past its TIMEOUT with SIGKILL, sent to the script and to
# every process under it, so no trap of the script runs then. The guard is a
# process outside that tree (setsid, its parent gone at once), holds none of
# ctest's pipes open, and knows the script by its pid and start time, which
# a later process with the same pid does not share. After a normal end the
# script's own cleanup has left it nothing to do.
netns_guard() {
  local ns=$1 start
  shift
  # Field 22 of stat, counted after the command name's closing parenthesis.
  start=$(sed 's/.*) //' "/proc/$$/stat" | cut -d' ' -f20)
  (setsid bash -c '
    script=$1 start=$2 ns=$3
    shift 3
    while [ "$(sed "s/.*) //" "/proc/$script/stat" 2>/dev/null | cut -d" " -f20)" = "$start" ]; do
      sleep 0.2
    done
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns" "$@"
  ' netns_guard "$$" "$start" "$ns" "$@" </dev/null >/dev/null 2>&1 &)
}

# import waits forever for a window that is gone: asked only for one that is
# there, and bounded should it go meanwhile.
capture() {
  x xprop -id "$1" WM_NAME >/dev/null 2>&1 || { echo "window $1 is gone" >&2; return 1; }
  x timeout -k 1 10 import -window "$1" "$2"
}
