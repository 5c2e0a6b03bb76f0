#!/usr/bin/env bash
# screenshots.sh: the pictures of the window that the README shows, made from
# the built programs: Kelvor on Linux, and kelvor.exe under Wine as a Windows
# user sees it, each against a fake time server 5 s ahead of this machine's
# clock, in a network namespace and on an X server of its own.
#
#   scripts/screenshots.sh [--only linux|wine] [--out DIR]
#
# writes DIR/kelvor-linux.png and DIR/kelvor-wine.png (DIR: docs/images) and,
# beside them, DIR/drawn-with.txt, the packages that drew them. The programs
# are those of build/linux and build/windows (built first, as scripts/run.sh
# builds them); --kelvor, --kelvor-exe, --fake-server and --wine-prefix give
# others. Needs root, for the namespaces; the clock is never set.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

out=$here/docs/images only="linux wine"
kelvor=$here/build/linux/kelvor kelvor_exe=$here/build/windows/kelvor.exe
fake_server=$here/build/linux/tests/support/fake_sntp_server
# A prefix of the pictures' own, made once and used by one run at a time.
wine_prefix=$here/build/windows/screenshots-prefix
while [ $# -gt 0 ]; do
  case $1 in
  --only) only=$2 ;;
  --out) out=$(realpath -m "$2") ;;
  --kelvor) kelvor=$(realpath -m "$2") ;;
  --kelvor-exe) kelvor_exe=$(realpath -m "$2") ;;
  --fake-server) fake_server=$(realpath -m "$2") ;;
  --wine-prefix) wine_prefix=$(realpath -m "$2") ;;
  *) echo "usage: $0 [--only linux|wine] [--out DIR] [--kelvor PATH] [--kelvor-exe PATH] [--fake-server PATH] [--wine-prefix DIR]" >&2
     exit 2 ;;
  esac
  shift 2
done
cd "$here"
source tests/e2e/linux/e2e_lib.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root (a network namespace for the fake time server)"
  exit 77
fi
# Nothing started from here may set the clock.
if [ -z "${KELVOR_SCREENSHOTS_INSIDE:-}" ]; then
  KELVOR_SCREENSHOTS_INSIDE=1 exec setpriv --bounding-set -sys_time --inh-caps -sys_time "$BASH" "$0" \
    --only "$only" --out "$out" --kelvor "$kelvor" --kelvor-exe "$kelvor_exe" \
    --fake-server "$fake_server" --wine-prefix "$wine_prefix"
fi
for tool in Xvfb xdotool xprop import convert ip setsid timeout flock; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/packages.txt lists its package)"; exit 1; }
done
[ -x "$fake_server" ] || { echo "FAIL: no fake time server at $fake_server (build the linux preset)"; exit 1; }
mkdir -p "$out"

# The fake server's offset: the window says "5 seconds behind".
SERVER_AHEAD=5

# The packages whose versions decide the pictures' pixels: the X server,
# the font, FLTK and the libraries it draws text with, and Wine.
drawn_with() {
  local package
  for package in xvfb fonts-wine libfltk1.3 libxft2 libfreetype6 libfontconfig1 libwine:i386; do
    echo "$package $(dpkg-query -W -f '${Version}\n' "$package" 2>/dev/null | sort -u | paste -sd' ' | grep . || echo none)"
  done
}

work=
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  # Wine's programs and its persistent wineserver end with the prefix's.
  [ -z "${WINEPREFIX:-}" ] || ip netns exec "$ns" wineserver -k 2>/dev/null || true
  [ -z "${ns:-}" ] || ip netns del "$ns" 2>/dev/null || true
  [ -z "$work" ] || rm -rf "/etc/netns/$ns" "$work"
  work= ns=
}
trap stop_all EXIT
fail() {
  echo "FAIL: $*"
  [ -n "$work" ] && for log in "$work"/*.out; do [ -s "$log" ] && echo "$(basename "$log"): $(tail -n 5 "$log")"; done
  exit 1
}

# A picture's world: the namespace, whose hosts file sends the three server
# names to loopback, where only the first has a server; an X server in it.
enter_world() {
  ns=kelvor-shots-$$-$1
  work=$(mktemp -d /tmp/kelvor-shots.XXXXXX)
  chmod 755 "$work"
  netns_guard "$ns" "$work"
  ip netns add "$ns" || fail "cannot make a network namespace"
  ip -n "$ns" link set lo up
  mkdir -p "/etc/netns/$ns"
  printf '%s\n' "127.0.0.1 localhost" "127.0.0.1 pool.ntp.org" "127.0.0.2 time.cloudflare.com" \
    "127.0.0.3 time.nist.gov" >"/etc/netns/$ns/hosts"
  ip netns exec "$ns" "$fake_server" 127.0.0.1 123 --offset "$SERVER_AHEAD" --count-file "$work/count" \
    >"$work/server.out" 2>&1 &
  pids+=($!)
  start_xvfb "$ns" "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.out")"
  pids+=("$xvfb_pid")
  for _ in $(seq 100); do [ -s "$work/count" ] && break; sleep 0.05; done
  [ -s "$work/count" ] || fail "the fake server did not start"
}
x() { ip netns exec "$ns" env DISPLAY="$display" "$@"; }

# The window named Kelvor, given the X focus (there is no window manager to
# give it), once it is there.
find_window() {
  for _ in $(seq 200); do
    window=$(x xdotool search --onlyvisible --name '^Kelvor$' 2>/dev/null | head -n1) && [ -n "$window" ] && break
    sleep 0.05
  done
  [ -n "$window" ] || fail "no window named Kelvor"
  x xdotool windowfocus --sync "$window" >/dev/null 2>&1 || fail "cannot focus the window"
}

# The picture once the fetch has been answered and the window has settled:
# two screenshots a moment apart that differ only in the two time fields.
# The fake server has answered, and the offset field has its text.
settled_shot() {
  local file=$1 tries
  for tries in $(seq 100); do
    if [ "$(cat "$work/count")" -ge 1 ]; then
      capture "$window" "$work/a.png" && sleep 0.3 && capture "$window" "$work/b.png" &&
        tests/docs/window_picture.sh same "$work/a.png" "$work/b.png" >/dev/null &&
        tests/docs/window_picture.sh shows-offset "$work/b.png" &&
        { convert "$work/b.png" -strip "$file"; return 0; }  # the pixels alone, not the time written
    fi
    sleep 0.1
  done
  fail "the window did not settle with an offset shown"
}

linux_picture() {
  enter_world linux
  [ -x "$kelvor" ] || fail "no Linux build at $kelvor"
  # As nobody, without capabilities, from a copy that nobody can reach, with
  # a home of its own, and a system bus where nothing listens: it never
  # reaches this machine's timedated.
  cp "$kelvor" "$work/kelvor"
  mkdir "$work/home" && chown nobody:nogroup "$work/home"
  ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all \
    env -i DISPLAY="$display" HOME="$work/home" PATH=/usr/bin:/bin DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" \
    "$work/kelvor" >"$work/kelvor.out" 2>&1 &
  pids+=($!)
  find_window
  settled_shot "$out/kelvor-linux.png"
  stop_all
}

wine_picture() {
  [ -f "$kelvor_exe" ] || fail "no Windows build at $kelvor_exe"
  command -v wine >/dev/null || fail "wine is missing (scripts/packages.txt lists it)"
  enter_world wine
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  unset TZ
  ip netns exec "$ns" tests/wine/make_prefix.sh "$WINEPREFIX" || fail "the Wine prefix could not be made"
  # One run at a time in the prefix: a second would share its wineserver.
  exec {prefix_lock}>"$WINEPREFIX.pictures.lock"
  flock -w 120 "$prefix_lock" || fail "the Wine prefix is busy"
  # Without a window manager Wine draws the frame itself, as Windows does,
  # when its windows are unmanaged.
  if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg"; then
    ip netns exec "$ns" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    ip netns exec "$ns" wineserver -w
  fi
  # The wineserver lives in the namespace, where it makes the program's sockets.
  ip netns exec "$ns" wineserver -p </dev/null >/dev/null 2>&1
  ip netns exec "$ns" env DISPLAY="$display" wine "$kelvor_exe" </dev/null >"$work/kelvor.out" 2>&1 &
  pids+=($!)
  find_window
  settled_shot "$out/kelvor-wine.png"
  stop_all
  exec {prefix_lock}>&-
}

for picture in $only; do
  case $picture in
  linux) linux_picture ;;
  wine) wine_picture ;;
  *) fail "no picture $picture (linux or wine)" ;;
  esac
  echo "$out/kelvor-$picture.png: $(identify -format '%wx%h' "$out/kelvor-$picture.png")"
done
drawn_with >"$out/drawn-with.txt"
