#!/usr/bin/env bash
# Checks what the README promises on a fresh Debian machine: in a Debian
# minbase root made with debootstrap, the committed tree's scripts/run.sh
# and scripts/test.sh as root, and scripts/test.sh as a new user after root
# has run the install line that it printed for that user. Prints each
# command's result and the time services that ended up installed.
#
#   sudo scripts/check_fresh_root.sh [bookworm|trixie] [root|user|both|deb]
#
# "root" runs both commands as root, then builds the .deb as the README says
# and keeps it in the release's cache folder; "user" runs the test command as
# a new user, the printed line as root, and the test command again; "both"
# is the two, each in a root of its own. "deb" installs the .deb kept by a
# bookworm "root" run with apt and opens its window under Xvfb, in the
# root's network namespace, keeping a screenshot (deb-window.png).
#
# Not part of the test command: it downloads about a gigabyte. The minbase
# root is made once and kept under /var/cache/kelvor-fresh-root/RELEASE
# (KELVOR_FRESH_ROOT_CACHE), and so are the packages that apt fetches; each
# run works in a fresh copy of the root, left there to look into afterwards.
#
# The root is entered with pivot_root in a mount and PID namespace of its own
# (in a chroot the kernel refuses the user namespaces that the ntpd tests
# make), in a network namespace of its own, so that no test traffic leaves.
# apt reaches the Debian mirror of this machine's apt sources through a small
# forwarder on loopback, which forwards to those hosts and nowhere else.
# KELVOR_FRESH_ROOT_CPUS (default 0-2) pins each root to a few cores.
set -euo pipefail

release=${1:-bookworm}
phases=${2:-both}
usage="usage: $0 [bookworm|trixie] [root|user|both|deb]"
case $phases in root | user | deb) ;; both) phases="root user" ;; *)
  echo "$usage" >&2; exit 2 ;;
esac
case $release in bookworm | trixie) ;; *) echo "$usage" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "$0: run it as root" >&2; exit 2; }
for tool in debootstrap unshare pivot_root ip git; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool" >&2; exit 2; }
done
python=$(command -v /usr/bin/python3 python3 | head -n 1)

tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${KELVOR_FRESH_ROOT_CACHE:-/var/cache/kelvor-fresh-root}/$release
cpus=${KELVOR_FRESH_ROOT_CPUS:-0-2}

# "URI SUITE" for each deb source of this machine, one-line and deb822 alike.
apt_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\).*/\2 \3/p' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush(   u, s, nu, ns, us, ss) {
        if (types ~ /(^| )deb( |$)/) {
          nu = split(uris, us, " "); ns = split(suites, ss, " ")
          for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print us[u], ss[s]
        }
        types = uris = suites = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      END { flush() }' "$file"
  done
}

# The Debian mirror and its security archive, as this machine's sources name
# them for its own release.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(apt_sources | awk -v s="$codename" '$2 == s { print $1; exit }')
security=$(apt_sources | awk -v s="$codename-security" '$2 == s { print $1; exit }')
if [ -z "$codename" ] || [ -z "$mirror" ]; then
  echo "$0: this machine's apt sources name no Debian mirror for its release (${codename:-none})" >&2
  exit 2
fi
mirror=${mirror%/} security=${security%/}
hosts=$(printf '%s\n' "$mirror" "$security" | sed -n 's|^[a-z]*://\([^/:]*\).*|\1|p' | sort -u)

# The minbase root, made once.
mkdir -p "$cache"
if [ ! -d "$cache/base" ]; then
  echo "== debootstrap --variant=minbase $release (once; kept in $cache/base)"
  rm -rf "$cache/base.new"
  debootstrap --variant=minbase "$release" "$cache/base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
  mv "$cache/base.new" "$cache/base"
fi

# The forwarder: "forward SOCKET HOST..." takes apt's proxy requests on a
# unix socket and passes GET and HEAD for the hosts named, over port 80,
# answering 403 to anything else; "bridge PORT SOCKET", run in the root's
# network namespace, joins 127.0.0.1:PORT there to that socket. Each request
# is sent with "Connection: close" and the answer passed back to its end.
# Both files written afresh and renamed into place, so that a run of the
# other phase that starts meanwhile never reads half of one.
forwarder=$cache/forwarder.py
cat >"$forwarder.$$" <<'EOF'
import os, socket, sys, threading

def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

def forward(client, allowed):
    try:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(65536)
            if not data:
                return
            head += data
        head, _, rest = head.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, url, version = lines[0].split(" ", 2)
        host, port = "", 80
        if url.startswith("http://"):
            hostport, _, path = url[len("http://"):].partition("/")
            host, _, p = hostport.partition(":")
            port = int(p or 80)
        if method not in ("GET", "HEAD") or host not in allowed or port != 80:
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
            sys.stderr.write("refused: %s\n" % lines[0])
            return
        keep = [l for l in lines[1:] if l.split(":", 1)[0].strip().lower()
                not in ("connection", "proxy-connection", "keep-alive")]
        request = "\r\n".join(["%s /%s %s" % (method, path, version)] + keep + ["Connection: close", "", ""])
        upstream = socket.create_connection((host, port), timeout=120)
        upstream.sendall(request.encode("latin-1") + rest)
        pipe(upstream, client)
        upstream.close()
    except Exception as e:
        sys.stderr.write("error: %r\n" % (e,))
    finally:
        client.close()

def bridge(client, path):
    server = socket.socket(socket.AF_UNIX)
    server.connect(path)
    threading.Thread(target=pipe, args=(client, server), daemon=True).start()
    pipe(server, client)

mode = sys.argv[1]
if mode == "forward":
    path, allowed = sys.argv[2], set(sys.argv[3:])
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(path)
    handle, arg = forward, allowed
else:
    listener = socket.socket(socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[2])))
    handle, arg = bridge, sys.argv[3]
listener.listen(64)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=handle, args=(conn, arg), daemon=True).start()
EOF
mv "$forwarder.$$" "$forwarder"

# What runs in the root, as root: "PHASE" is root or user. Each command's log
# goes to /var/log/kelvor-check/NAME.log and its result to results.
inside=$cache/inside.sh
cat >"$inside.$$" <<'EOF'
#!/bin/bash
set -u
phase=$1
logs=/var/log/kelvor-check
mkdir -p "$logs"
export LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# check NAME COMMAND...: runs it, logs it, and says how it ended and in what time.
check() {
  local name=$1 start status
  shift
  start=$(date +%s)
  echo "== $name: $*"
  "$@" >"$logs/$name.log" 2>&1 </dev/null
  status=$?
  printf '%s: exit %s after %s s; last line: %s\n' "$name" "$status" "$(($(date +%s) - start))" \
    "$(grep -v '^[[:space:]]*$' "$logs/$name.log" | tail -n 1)" | tee -a "$logs/results"
  return $status
}
as_user() {
  runuser -u kelvor-user -- env -i HOME=/home/kelvor-user USER=kelvor-user LOGNAME=kelvor-user \
    LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin bash -c "cd ~/kelvor && $*"
}
failed=0
case $phase in
root)
  cd /root/kelvor
  # Without a display it must still build, then say that it has none.
  check root-run.sh scripts/run.sh
  grep -q 'Kelvor needs a graphical display' "$logs/root-run.sh.log" || failed=1
  check root-test.sh scripts/test.sh || failed=1
  # The package, built as the README's "Installing on Linux" says.
  check root-cpack bash -c 'cmake --preset linux -DKELVOR_TESTS=OFF -DKELVOR_BENCH=OFF &&
    cmake --build --preset linux && cpack --preset linux && cp build/linux/kelvor_*_amd64.deb /kelvor-check/' ||
    failed=1
  ;;
deb)
  check deb-install bash -c 'apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-remove /kelvor-check/kelvor_*_amd64.deb' || failed=1
  check deb-x-tools bash -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-remove xvfb xauth xdotool x11-apps' ||
    failed=1
  # The window on a display of its own; with no network it finds no server.
  window() {
    Xvfb :7 -screen 0 800x600x24 -nolisten tcp &
    local xvfb=$! id status=1
    sleep 2
    DISPLAY=:7 kelvor &
    local kelvor=$!
    for _ in $(seq 100); do
      id=$(DISPLAY=:7 xdotool search --onlyvisible --name '^Kelvor$' 2>/dev/null | head -n 1)
      [ -n "$id" ] && break
      sleep 0.1
    done
    if [ -n "$id" ]; then
      sleep 2
      DISPLAY=:7 xdotool getwindowgeometry "$id"
      DISPLAY=:7 xwd -root -silent -out /kelvor-check/deb-window.xwd && status=0
    else
      echo "no window named Kelvor opened"
    fi
    kill "$kelvor" "$xvfb"
    wait
    return $status
  }
  check deb-window window || failed=1
  ;;
user)
  useradd -m -s /bin/bash kelvor-user
  mv /root/kelvor /home/kelvor-user/kelvor
  chown -R kelvor-user: /home/kelvor-user/kelvor
  # On a fresh machine it stops and prints the line for root to run. Where
  # apt has no package lists yet it first asks root to make them.
  check user-test.sh-first as_user scripts/test.sh && failed=1
  line=$(sed -n "s/.*as root, run '\(.*\)', then this command again.*/\1/p" "$logs/user-test.sh-first.log")
  if [ -n "$line" ]; then
    echo "user-line: $line" | tee -a "$logs/results"
    check root-user-update bash -c "$line" || failed=1
    check user-test.sh-second as_user scripts/test.sh && failed=1
  fi
  line=$(grep -h -A 1 'as root.* with:$' "$logs"/user-test.sh-*.log | sed -n '2s/^ *//p')
  if [ -z "$line" ]; then
    echo "user-line: the test command printed no install line for the user" | tee -a "$logs/results"
    failed=1
  else
    echo "user-line: $line" | tee -a "$logs/results"
    check root-user-line bash -c "$line" || failed=1
    check user-test.sh as_user scripts/test.sh || failed=1
  fi
  ;;
esac
# Any time service that ended up installed, by dpkg's status.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Version}\n' \
  chrony ntp ntpsec openntpd systemd-timesyncd htpdate ntpsec-ntpdate 2>/dev/null | grep '^[ih]i')
echo "time services installed: ${installed:-none}" | tee -a "$logs/results"
[ -z "$installed" ] || failed=1
[ "$failed" -eq 0 ] && echo "result: passed" >>"$logs/results" || echo "result: FAILED" >>"$logs/results"
EOF
mv "$inside.$$" "$inside"

# enter ROOT PHASE ARCHIVES, in fresh mount and PID namespaces: the root
# bind-mounted onto itself, so that it is a mount point, then pivot_root.
# (--kill-child: when this script is stopped, everything in the root ends.)
enter='
  set -e
  root=$1 phase=$2 archives=$3
  mount --make-rprivate /
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  cd "$root"
  mkdir -p .host
  pivot_root . .host
  cd /
  umount -l /.host
  rmdir /.host
  exec /bin/bash /kelvor-check/inside.sh "$phase"
'

pids=()
namespaces=()
cleanup() {
  local pid ns
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
}
trap cleanup EXIT

status=0
for phase in $phases; do
  run=$cache/$phase
  deb=
  if [ "$phase" = deb ]; then
    deb=$(ls "${KELVOR_FRESH_ROOT_CACHE:-/var/cache/kelvor-fresh-root}"/bookworm/kelvor_*_amd64.deb 2>/dev/null | tail -n 1)
    [ -n "$deb" ] || { echo "$0: no .deb yet: run $0 bookworm root first" >&2; exit 2; }
  fi
  echo "== $release, $phase: a fresh copy of the minbase root in $run"
  rm -rf "$run"
  cp -a "$cache/base" "$run"
  chmod 755 "$run"
  mkdir -p "$cache/archives-$phase/partial" "$run/kelvor-check"
  cp "$inside" "$run/kelvor-check/inside.sh"
  [ -z "$deb" ] || cp "$deb" "$run/kelvor-check/"
  git clone -q "$tree" "$run/root/kelvor"
  echo "   tree: $(git -C "$run/root/kelvor" log -1 --format='%h %s')"
  # The sources of a fresh install of the release, from this machine's mirror.
  {
    echo "deb $mirror $release main"
    echo "deb $mirror $release-updates main"
    [ -z "$security" ] || echo "deb $security $release-security main"
  } >"$run/etc/apt/sources.list"
  cat >"$run/etc/apt/apt.conf.d/90kelvor-check-proxy" <<'EOF'
Acquire::http::Proxy "http://127.0.0.1:3142/";
Acquire::http::Pipeline-Depth "0";
EOF

  ns=kelvor-fresh-$release-$phase
  ip netns del "$ns" 2>/dev/null || true
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up
  socket=$cache/forwarder-$phase.sock
  # shellcheck disable=SC2086
  "$python" "$forwarder" forward "$socket" $hosts 2>"$cache/forwarder-$phase.log" &
  pids+=($!)
  for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
  ip netns exec "$ns" "$python" "$forwarder" bridge 3142 "$socket" 2>>"$cache/forwarder-$phase.log" &
  pids+=($!)

  ip netns exec "$ns" taskset -c "$cpus" unshare --mount --pid --fork --kill-child \
    bash -c "$enter" enter "$run" "$phase" "$cache/archives-$phase" || status=1
  echo "== $release, $phase: results (logs in $run/var/log/kelvor-check)"
  cat "$run/var/log/kelvor-check/results" 2>/dev/null || { echo "   none"; status=1; }
  grep -qx 'result: passed' "$run/var/log/kelvor-check/results" 2>/dev/null || status=1
  [ "$phase" != root ] || ! cp "$run"/kelvor-check/kelvor_*_amd64.deb "$cache/" 2>/dev/null || echo "   kept: $(ls "$cache"/kelvor_*_amd64.deb)"
  if [ -f "$run/kelvor-check/deb-window.xwd" ] && command -v convert >/dev/null; then
    convert "xwd:$run/kelvor-check/deb-window.xwd" "$cache/deb-window.png" && echo "   screenshot: $cache/deb-window.png"
  fi
done
exit $status
