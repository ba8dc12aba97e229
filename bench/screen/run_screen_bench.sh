#!/usr/bin/env bash
# Runs screen_bench (same arguments) in a network namespace of its own, so that the link's bytes
# are the benchmark's alone: loopback plus a veth pair whose addresses give WebRTC its host
# candidates (traffic between them stays inside and passes loopback). With RATE set (e.g.
# RATE=50mbit), loopback is limited to that rate by a token bucket; with LOSS set (a whole percent,
# e.g. LOSS=2), that share of the UDP packets is dropped at random. Needs root (unshare, ip, tc,
# nft).
#
#   QUELMA_PG_URL=... [RATE=50mbit] [LOSS=2] bench/screen/run_screen_bench.sh build-bench [screen_bench arguments]
set -euo pipefail
build=$1
shift
if [ -z "${QUELMA_BENCH_NETNS:-}" ]; then
  exec unshare -n env QUELMA_BENCH_NETNS=1 "$0" "$build" "$@"
fi
ip link set lo up
ip link add qbench0 type veth peer name qbench1
ip addr add 10.213.0.1/24 dev qbench0
ip addr add 10.213.0.2/24 dev qbench1
ip link set qbench0 up
ip link set qbench1 up
if [ -n "${RATE:-}" ]; then
  tc qdisc add dev lo root tbf rate "$RATE" burst 256kb latency 100ms
  echo "loopback limited to $RATE"
fi
if [ -n "${LOSS:-}" ]; then
  # Media and ICE are UDP; the backend's connections (TCP) are left alone.
  nft add table inet qbench
  nft add chain inet qbench out '{ type filter hook output priority 0; }'
  nft add rule inet qbench out meta l4proto udp numgen random mod 100 "<" "$LOSS" drop
  echo "$LOSS % of UDP packets dropped at random"
fi
exec "$build/bench/screen/screen_bench" "$@"
