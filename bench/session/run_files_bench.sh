#!/usr/bin/env bash
# Runs files_bench (same arguments) on the screen benchmark's link: a network namespace of its own,
# and with DELAY/JITTER the host and the controller on two sides of a delaying switch; RATE and
# LOSS as there (see bench/screen/run_screen_bench.sh). Needs root.
#
#   QUELMA_PG_URL=... RATE=100mbit DELAY=20 bench/session/run_files_bench.sh build-bench [MiB] [input-samples] [--keep]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run_files_bench.sh BUILD_DIR [MiB] [input-samples] [--keep]}
QUELMA_BENCH_PROGRAM="$build/bench/session/files_bench" exec "$here/../screen/run_screen_bench.sh" "$@"
