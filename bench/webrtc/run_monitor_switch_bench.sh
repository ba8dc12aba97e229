#!/usr/bin/env bash
# The monitor switch benchmark under an Xvfb of its own (3200x1080, split into two RandR monitors
# by the benchmark itself).
#   bench/webrtc/run_monitor_switch_bench.sh BUILD_DIR --displays 260-279 [monitor_switch_bench options]
set -euo pipefail
build=${1:?usage: run_monitor_switch_bench.sh BUILD_DIR --displays FIRST-LAST [options]}
shift
range=""
if [[ ${1:-} == --displays ]]; then
  range=${2:?--displays FIRST-LAST}
  shift 2
fi
[[ -n $range ]] || { echo "run_monitor_switch_bench: give --displays FIRST-LAST" >&2; exit 2; }
first=${range%-*}
last=${range#*-}
bench="$build/bench/webrtc/monitor_switch_bench"
[[ -x $bench ]] || { echo "run_monitor_switch_bench: $bench is not built" >&2; exit 2; }

display=""
for ((n = first; n <= last; n++)); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
    display=$n
    break
  fi
done
[[ -n $display ]] || { echo "run_monitor_switch_bench: no free display in $range" >&2; exit 2; }

Xvfb ":$display" -screen 0 3200x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ -e /tmp/.X11-unix/X$display ]] && break
  sleep 0.05
done
DISPLAY=":$display" QT_QPA_PLATFORM=offscreen "$bench" "$@"
