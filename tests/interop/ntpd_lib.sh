# ntpd_lib.sh: sourced by the ntpsec tests. Starts the unpacked ntpsec ntpd in
# a network namespace, serving its own clock on 127.0.0.1:123 at once (orphan
# stratum 5), shifted ahead of this machine's as shifted_clock.sh says, and
# never disciplining the system clock.
#
#   ntpd_check NTPD            prints why ntpd can't run here, or nothing
#   ntpd_require NTPD          exits 77 (skipped) with that reason, if any
#   ntpd_make_namespace NS     makes NS, loopback up, with a hosts file that
#                              points the program's three servers at 127.0.0.1
#   ntpd_start NS NTPD DIR     starts it in namespace NS (made by the caller),
#                              config, drift file and log in DIR
#   ntpd_stop                  stops it
#
# ntpd insists on starting as root and, with -u, on keeping CAP_SYS_TIME for
# itself when it drops to the user; it is therefore started as root of a user
# namespace of its own (nobody of the host's users: uids 200000 and up), where
# that capability is worth nothing to the host's clock, and with CAP_SYS_TIME
# removed from everything that starts it. It then drops to nobody with -u.

ntpd_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$ntpd_lib_dir/shifted_clock.sh"
ntpd_pid=

ntpd_check() {
  local ntpd=$1 tool
  [[ $(id -u) -eq 0 ]] || { echo "needs root (network namespace, user namespace)"; return; }
  [[ -x $ntpd ]] || { echo "no ntpd at $ntpd (run tests/interop/fetch_deb.sh ntpsec usr/sbin/ntpd build/ntpsec)"; return; }
  for tool in ip setpriv unshare ss mkfifo g++; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; return; }
  done
  shifted_clock_check
  "$ntpd" --version >/dev/null 2>&1 || echo "$ntpd does not run: $("$ntpd" --version 2>&1 | tail -n1)"
}

ntpd_require() {
  local why
  why=$(ntpd_check "$1")
  if [[ -n $why ]]; then
    echo "SKIP: ntpsec ntpd: $why"
    exit 77
  fi
}

ntpd_make_namespace() {
  local ns=$1
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  mkdir -p "/etc/netns/$ns"
  cat >"/etc/netns/$ns/hosts" <<'HOSTS'
127.0.0.1 localhost
127.0.0.1 pool.ntp.org
127.0.0.1 time.cloudflare.com
127.0.0.1 time.nist.gov
HOSTS
}

ntpd_start() {
  local ns=$1 ntpd=$2 dir=$3 tries
  mkdir -p "$dir"
  chmod 755 "$dir"
  # Only the drift file's folder is writable by ntpd's user (nobody inside,
  # 265534 outside).
  mkdir -p "$dir/state"
  chown 265534:265534 "$dir/state"
  cat >"$dir/ntp.conf" <<CONF
tos orphan 5 orphanwait 0
disable ntp
disable kernel
interface listen 127.0.0.1
driftfile $dir/state/ntp.drift
CONF
  chmod 644 "$dir/ntp.conf"
  # ntpd runs as a user of a user namespace, without a right to low ports on
  # the namespace's network: this namespace's ports are all open to anyone.
  ip netns exec "$ns" sysctl -q -w net.ipv4.ip_unprivileged_port_start=0
  # ntpd stamps a request's arrival with the kernel's clock, which
  # libfaketime does not shift: shift_packet_stamps.cpp moves those stamps
  # too. Built here for this machine, as the Windows build's tests need it.
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$dir/shift_packet_stamps.so" \
    "$ntpd_lib_dir/shift_packet_stamps.cpp" -ldl || return 1
  local shifted
  shifted=$(shifted_clock_env "$dir/shift_packet_stamps.so") || return 1
  rm -f "$dir/go" "$dir/ntpd.log"
  mkfifo "$dir/go"
  # unshare makes the user namespace and execs the shell, which waits until
  # its users are mapped and then execs ntpd as that namespace's root, on
  # the shifted clock ($shifted is a list of words).
  ip netns exec "$ns" setpriv --bounding-set -sys_time --inh-caps -sys_time \
    unshare --user sh -c 'read -r _ <"$1"; shift; exec "$@"' sh "$dir/go" \
    $shifted "$ntpd" -n -u nobody:nogroup -c "$dir/ntp.conf" -l "$dir/ntpd.log" </dev/null >"$dir/ntpd.out" 2>&1 &
  ntpd_pid=$!
  for tries in $(seq 100); do
    [[ $(readlink "/proc/$ntpd_pid/ns/user") != "$(readlink /proc/self/ns/user)" ]] && break
    sleep 0.02
  done
  # Root stays root (so ntpd starts), everyone else is moved far from the
  # host's users. One write each, as the kernel wants.
  printf '0 0 1\n1 200001 65535\n' >"$dir/map"
  cat "$dir/map" >"/proc/$ntpd_pid/uid_map" || return 1
  cat "$dir/map" >"/proc/$ntpd_pid/gid_map" || return 1
  echo go >"$dir/go"
  for tries in $(seq 200); do
    # Until its first second's tick ntpd answers with stratum 0 (a kiss
    # code); it serves once a request gets leap 0, version 3, mode 4, stratum 5.
    if ntpd_verify_dropped && [[ $(ntpd_ask "$ns" "$dir") == "0 3 4 5" ]]; then
      return 0
    fi
    kill -0 "$ntpd_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "ntpd did not start listening on 127.0.0.1:123:" >&2
  cat "$dir/ntpd.out" "$dir/ntpd.log" >&2 2>/dev/null
  return 1
}

# ntpd_ask NS DIR: one 48-byte client request (version 3) to 127.0.0.1:123
# in NS; prints the reply's leap indicator, version, mode and stratum.
ntpd_ask() {
  local ns=$1 dir=$2
  [[ -s $dir/request ]] || { printf '\x1b'; head -c 47 /dev/zero; } >"$dir/request"
  # cat writes the request in one datagram on the connected socket.
  ip netns exec "$ns" setpriv --bounding-set -sys_time --inh-caps -sys_time timeout 1 bash -c \
    'exec 3<>/dev/udp/127.0.0.1/123 && cat "$1" >&3 && head -c 48 <&3' sh "$dir/request" 2>/dev/null |
    od -An -tu1 -N2 | awk 'NF == 2 { print int($1 / 64), int($1 / 8) % 8, $1 % 8, $2 }'
}

# ntpd has dropped to its unprivileged user and holds no capability in the
# host's user namespace (its bounding set there never had CAP_SYS_TIME).
ntpd_verify_dropped() {
  local uid
  uid=$(awk '/^Uid:/ {print $2}' "/proc/$ntpd_pid/status" 2>/dev/null)
  [[ $uid == 265534 ]]
}

ntpd_stop() {
  [[ -n $ntpd_pid ]] || return 0
  kill "$ntpd_pid" 2>/dev/null
  local tries
  for tries in $(seq 50); do kill -0 "$ntpd_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$ntpd_pid" 2>/dev/null
  wait "$ntpd_pid" 2>/dev/null
  ntpd_pid=
  return 0
}
