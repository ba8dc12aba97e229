#!/usr/bin/env bash
# The run command as a newcomer uses it, on a fresh copy of the repository's scripts and SQL: it
# starts the local backend, opens a window that gets a Computer ID, and everything stops again (the
# window on a close request, the backend with `scripts/local-backend stop`). As root it runs twice:
# as root (the cluster then runs as the postgres user, which must reach the state folder) and as a
# normal user; otherwise once, as the user running it.
#   tests/run_command_test.sh <bin folder with quelma and quelma-server> <close-window helper>
# Each run gets an X server of its own (Xvfb); screenshots stay in $QUELMA_ARTIFACTS_DIR when set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$1" && pwd)
close_window=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
tmp=$(mktemp -d)
chmod 0755 "$tmp"
app_pid=""
xvfb_pid=""
cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  for clone in "$tmp"/*/clone; do
    [ -d "$clone/var/local-backend" ] || continue
    if [ "$(stat -c %U "$clone")" = root ]; then
      "$clone/scripts/local-backend" stop >/dev/null 2>&1
    else
      runuser -u "$(stat -c %U "$clone")" -- "$clone/scripts/local-backend" stop >/dev/null 2>&1
    fi
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "run command test: $*" >&2
  for log in "$tmp"/*/app.log "$tmp"/*/clone/var/local-backend/server.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 80 "$log" >&2; }
  done
  exit 1
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Runs "$@" as `user` (as is when that is the current user), with the run's own home and ports.
as_user() {
  local user=$1 home=$2
  shift 2
  local environment=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" DISPLAY="$DISPLAY" PATH="$PATH"
    QUELMA_LOCAL_BACKEND_PORT="$server_port" QUELMA_LOCAL_BACKEND_PG_PORT="$pg_port"
    QUELMA_LOCAL_BACKEND_TURN_PORT="$turn_port" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
    DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=$home/no-bus}")
  if [ "$user" = "$(id -un)" ]; then
    env -i "${environment[@]}" "$@"
  else
    runuser -u "$user" -- env -i "${environment[@]}" "$@"
  fi
}

one_run() {
  local user=$1
  local place="$tmp/$user"
  echo "run command test: as $user"
  mkdir -p "$place/home/run"
  # A fresh clone: the scripts, the SQL and the desktop entry's template, nothing made by a run.
  mkdir -p "$place/clone/server"
  cp -r "$root/scripts" "$root/packaging" "$place/clone/"
  cp -r "$root/server/sql" "$place/clone/server/"
  chmod 0700 "$place/home/run"
  if [ "$user" != "$(id -un)" ]; then chown -R "$user" "$place"; fi
  server_port=$(free_port) pg_port=$(free_port) turn_port=$(free_port)

  as_user "$user" "$place/home" "$place/clone/scripts/run" --skip-setup --program "$bin/quelma" >"$place/app.log" 2>&1 &
  app_pid=$!
  local window=""
  for _ in $(seq 1 120); do
    kill -0 "$app_pid" 2>/dev/null || fail "the run command ended early (as $user)"
    window=$(xdotool search --onlyvisible --name '^Quelma$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && grep -q 'computerId=[1-9][0-9]\{8\}' "$place/app.log" && break
    sleep 0.5
  done
  [ -n "$window" ] || fail "no window (as $user)"
  grep -q 'computerId=[1-9][0-9]\{8\}' "$place/app.log" || fail "the window got no Computer ID (as $user)"
  if [ -n "${QUELMA_ARTIFACTS_DIR:-}" ]; then
    mkdir -p "$QUELMA_ARTIFACTS_DIR/run_command"
    sleep 1  # the first frames
    gst-launch-1.0 -q ximagesrc display-name="$DISPLAY" num-buffers=1 use-damage=false ! videoconvert ! pngenc ! \
      filesink location="$QUELMA_ARTIFACTS_DIR/run_command/$user.png" >/dev/null 2>&1 || true
  fi

  # Closing the window ends the program.
  "$close_window" "$window" || fail "the window could not be asked to close (as $user)"
  for _ in $(seq 1 40); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$app_pid" 2>/dev/null; then fail "the program still runs after its window closed (as $user)"; fi
  wait "$app_pid" || fail "the program ended with an error (as $user)"
  app_pid=""

  as_user "$user" "$place/home" "$place/clone/scripts/local-backend" stop || fail "stop failed (as $user)"
  if as_user "$user" "$place/home" "$place/clone/scripts/local-backend" status >/dev/null; then
    fail "the local backend still runs after stop (as $user)"
  fi
}

# Xvfb names the display it took on the descriptor given to -displayfd.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$tmp/display")"

if [ "$(id -u)" -eq 0 ]; then
  one_run root
  one_run nobody
else
  one_run "$(id -un)"
fi
echo "run command test: passed"
