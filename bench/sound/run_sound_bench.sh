#!/usr/bin/env bash
# Runs sound_bench (same arguments) in the screen benchmark's network namespace, so that RATE and
# LOSS shape the link between the host and the viewer (both run in sound_bench's process, over
# loopback). Needs root.
#
#   RATE=2mbit      the link is limited to that rate by a token bucket
#   LOSS=2          that share (a whole percent) of the UDP packets is dropped at random
#
#   [RATE=...] [LOSS=...] bench/sound/run_sound_bench.sh build-bench [sound_bench arguments]
set -euo pipefail
build=$1
shift
if [ -n "${DELAY:-}${JITTER:-}${RATE_AFTER:-}" ]; then
  echo "DELAY, JITTER and RATE_AFTER need the host and the viewer in two processes; sound_bench runs both in one" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
QUELMA_BENCH_PROGRAM="$build/bench/sound/sound_bench" exec "$here/../screen/run_screen_bench.sh" "$build" "$@"
