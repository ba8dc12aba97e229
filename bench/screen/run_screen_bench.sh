#!/usr/bin/env bash
# Runs screen_bench (same arguments) in a network namespace of its own, so that the link's bytes
# are the benchmark's alone: loopback plus a veth pair whose addresses give WebRTC its host
# candidates (traffic between them stays inside and passes loopback). Needs root (unshare, ip, tc,
# nft; vde2 for DELAY and JITTER).
#
#   RATE=2mbit      the link is limited to that rate by a token bucket
#   LOSS=2          that share (a whole percent) of the UDP packets is dropped at random
#   DELAY=50        one-way delay in ms, JITTER=5 its spread in ms: the host's programs and the
#                   viewer's then run in two namespaces of their own, joined through a software
#                   switch (vde_switch) and a delaying filter (wirefilter) in this one; RATE and
#                   LOSS then apply to that link, each direction on its own
#   RATE_AFTER=2mbit RATE_AT=10s   the rate changes to RATE_AFTER that long into each measured run
#                   (and back to RATE before the next); needs RATE
#
#   QUELMA_PG_URL=... [RATE=...] [LOSS=...] [DELAY=... [JITTER=...]] bench/screen/run_screen_bench.sh build-bench [screen_bench arguments]
#
# QUELMA_BENCH_PROGRAM (a path under the build's bench/, default screen/screen_bench) runs another
# benchmark on the same link (bench/session/run_files_bench.sh).
set -euo pipefail
build=$1
shift
if [ -z "${QUELMA_BENCH_NETNS:-}" ]; then
  exec unshare -n env QUELMA_BENCH_NETNS=1 "$0" "$build" "$@"
fi
if [ -n "${RATE_AFTER:-}" ] && [ -z "${RATE:-}" ]; then
  echo "RATE_AFTER needs RATE (the rate before the change)" >&2
  exit 2
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

tbf() {  # tbf add|change DEVICE RATE [nsenter arguments]
  local verb=$1 dev=$2 rate=$3
  shift 3
  "$@" tc qdisc "$verb" dev "$dev" root tbf rate "$rate" burst 256kb latency 100ms
}
drop_udp() {  # drop_udp PERCENT [nsenter arguments]
  local percent=$1
  shift
  # Media and ICE are UDP; the backend's connections (TCP) are left alone.
  "$@" nft add table inet qbench
  "$@" nft add chain inet qbench out '{ type filter hook output priority 0; }'
  "$@" nft add rule inet qbench out meta l4proto udp numgen random mod 100 "<" "$percent" drop
}

ip link set lo up
if [ -n "${DELAY:-}${JITTER:-}" ]; then
  # Two namespaces, each held by a sleeping process: the host's side and the viewer's side. Each
  # has one veth whose other end sits on a bridge here; the bridges are joined only through
  # tapH -> vde_switch -> wirefilter -> tapV, so every packet between the sides is delayed. IPv6 is
  # off everywhere, or a link-local path lets ICE go around the filter.
  delay=${DELAY:-0}
  jitter=${JITTER:-0}
  sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  setsid unshare -n sleep infinity </dev/null >/dev/null 2>&1 &
  host_ns=$!
  pids+=("$host_ns")
  setsid unshare -n sleep infinity </dev/null >/dev/null 2>&1 &
  viewer_ns=$!
  pids+=("$viewer_ns")
  for _ in $(seq 50); do
    [ "$(readlink /proc/$host_ns/ns/net)" != "$(readlink /proc/self/ns/net)" ] &&
      [ "$(readlink /proc/$viewer_ns/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
  done
  in_host=(nsenter --net=/proc/$host_ns/ns/net)
  in_viewer=(nsenter --net=/proc/$viewer_ns/ns/net)
  for side in host viewer; do
    if [ $side = host ]; then
      ns=$host_ns run=("${in_host[@]}") address=10.213.0.1
    else
      ns=$viewer_ns run=("${in_viewer[@]}") address=10.213.0.2
    fi
    "${run[@]}" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip link add qb-$side type veth peer name qb-$side-out
    ip link set qb-$side netns "$ns"
    ip link add qb-br-$side type bridge
    ip link set qb-$side-out master qb-br-$side up
    ip tuntap add dev qb-tap-$side mode tap
    ip link set qb-tap-$side master qb-br-$side up
    ip link set qb-br-$side up
    "${run[@]}" ip link set lo up
    "${run[@]}" ip addr add $address/24 dev qb-$side
    "${run[@]}" ip link set qb-$side up
    if [ -n "${RATE:-}" ]; then tbf add qb-$side "$RATE" "${run[@]}"; fi
    if [ -n "${LOSS:-}" ]; then drop_udp "$LOSS" "${run[@]}"; fi
  done
  # Both stop at the end of their standard input: each gets a FIFO this script holds open.
  mkfifo "$work/switch.in" "$work/filter.in"
  setsid vde_switch --hub --tap qb-tap-host --sock "$work/switch" <"$work/switch.in" >"$work/switch.log" 2>&1 &
  pids+=("$!")
  exec 8>"$work/switch.in"
  for _ in $(seq 50); do [ -S "$work/switch/ctl" ] && break; sleep 0.1; done
  setsid wirefilter -v "$work/switch:tap://qb-tap-viewer" -d "$delay+$jitter" <"$work/filter.in" >"$work/filter.log" 2>&1 &
  pids+=("$!")
  exec 9>"$work/filter.in"
  sleep 0.5
  # A few UDP round trips across the link: it carries packets, and with the delay asked for.
  "${in_viewer[@]}" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("10.213.0.2", 9)); s.settimeout(5)
try:
    while True:
        data, peer = s.recvfrom(64); s.sendto(data, peer)
except OSError:
    pass' &
  echo_pid=$!
  sleep 0.3
  if ! rtt=$("${in_host[@]}" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(2); times = []
for i in range(5):
    start = time.monotonic(); s.sendto(b"x", ("10.213.0.2", 9)); s.recv(64); times.append((time.monotonic() - start) * 1000)
print("UDP round trips " + " ".join("%.0f" % t for t in times) + " ms")' 2>&1); then
    echo "the delayed link does not carry packets: $rtt" >&2
    cat "$work/switch.log" "$work/filter.log" >&2
    exit 1
  fi
  kill $echo_pid 2>/dev/null || true
  echo "host and viewer in two namespaces, $delay ms one-way delay (+- $jitter ms) between them; $rtt"
  export QUELMA_BENCH_HOST_NET=/proc/$host_ns/ns/net QUELMA_BENCH_VIEWER_NET=/proc/$viewer_ns/ns/net
  export QUELMA_BENCH_HOST_ADDRESS=10.213.0.1
  printf '#!/bin/sh\nset -e\n%s tc qdisc change dev qb-host root tbf rate "$1" burst 256kb latency 100ms\n%s tc qdisc change dev qb-viewer root tbf rate "$1" burst 256kb latency 100ms\n' \
    "${in_host[*]}" "${in_viewer[*]}" >"$work/set-rate"
else
  ip link add qbench0 type veth peer name qbench1
  ip addr add 10.213.0.1/24 dev qbench0
  ip addr add 10.213.0.2/24 dev qbench1
  ip link set qbench0 up
  ip link set qbench1 up
  if [ -n "${RATE:-}" ]; then tbf add lo "$RATE"; fi
  if [ -n "${LOSS:-}" ]; then drop_udp "$LOSS"; fi
  printf '#!/bin/sh\nexec tc qdisc change dev lo root tbf rate "$1" burst 256kb latency 100ms\n' >"$work/set-rate"
fi
if [ -n "${RATE:-}" ]; then echo "link limited to $RATE"; fi
if [ -n "${LOSS:-}" ]; then echo "$LOSS % of UDP packets dropped at random"; fi
if [ -n "${RATE_AFTER:-}" ]; then
  chmod +x "$work/set-rate"
  export QUELMA_BENCH_SET_RATE=$work/set-rate
  echo "the rate changes to $RATE_AFTER ${RATE_AT:-10s} into each run"
fi
status=0
# Another benchmark may run in the same namespace (bench/sound/run_sound_bench.sh).
"${QUELMA_BENCH_PROGRAM:-$build/bench/screen/screen_bench}" "$@" || status=$?
if [ -n "${in_host:-}" ]; then
  # Datagrams a side's kernel dropped because its reader fell behind (a loss the link did not make).
  drops() { "$@" awk '/^Udp: [0-9]/ { print $6 }' /proc/net/snmp; }
  echo "UDP receive-buffer drops: host side $(drops "${in_host[@]}"), viewer side $(drops "${in_viewer[@]}")"
fi
exit $status
