# e2e_lib.sh: sourced by the Linux end-to-end scripts, which each make a
# network namespace NS, its /etc/netns/NS and a work folder under /tmp, and
# run X clients on a display of their own with x COMMAND....
#
#   netns_guard NS PATH...   once this script is gone, however it ended,
#                            kills what still runs in NS, then removes NS,
#                            /etc/netns/NS and each PATH
#   start_xvfb NS DIR        an X server in NS, for x: its pid in xvfb_pid,
#                            its display in display; its output in
#                            DIR/xvfb.out; fails when it does not start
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

# Alone in its network namespace, each X server started with -displayfd
# takes display 0, and so compiles its keymap into the same file,
# server-0.xkm, which two starting at once overwrite ("Failed to compile
# keymap"). One starts at a time: the folder of that file is locked until
# the server has written its display number, which it does after it has
# read the keymap back and removed the file. -noreset: Xvfb otherwise
# resets whenever its last client leaves, which here is after every xdotool
# and import, and a client that connects during the reset can wait forever
# (2 of 4500 connections on two cores; none of 11000 with -noreset).
start_xvfb() {
  local ns=$1 dir=$2 keymaps=/var/lib/xkb lock tries
  [ -d "$keymaps" ] || keymaps=/tmp
  exec {lock}<"$keymaps"
  flock -w 60 "$lock" || { exec {lock}<&-; echo "no turn to start an X server in 60 s" >"$dir/xvfb.out"; return 1; }
  ip netns exec "$ns" Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp \
    3>"$dir/display" >"$dir/xvfb.out" 2>&1 {lock}<&- &
  xvfb_pid=$!
  for tries in $(seq 200); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  exec {lock}<&-
  [ -s "$dir/display" ] || { kill "$xvfb_pid" 2>/dev/null; return 1; }
  display=:$(head -n1 "$dir/display")
}
