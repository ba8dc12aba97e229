#!/usr/bin/env bash
# The per-user desktop entry of scripts/desktop-entry, in folders of the test's own: it is valid,
# it is the default handler of quelma:// links, `xdg-open` of a link starts the program with that
# link as its one argument and with the profile and settings it was installed for, and removing it
# leaves no handler behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "desktop entry test: $*" >&2
  exit 1
}

# Nothing of this machine's desktop: no installed entries, no desktop environment's own opener.
reset_environment() {
  local data=$1
  export HOME="$tmp/home" XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_DIRS="$tmp/system"
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID BROWSER
  export DISPLAY=:0  # xdg-open asks only whether there is one
}
mkdir -p "$tmp/home" "$tmp/system"

# The "program": records how it was started.
program="$tmp/my build/quelma"
mkdir -p "$(dirname "$program")"
cat >"$program" <<SCRIPT
#!/bin/sh
{ printf '%s\n' "\$#" "\$@"; printf '%s\n' "\$QUELMA_PROFILE" "\$QUELMA_CONFIG"; } >"$tmp/started.new"
mv "$tmp/started.new" "$tmp/started"
SCRIPT
chmod +x "$program"

reset_environment "$tmp/data"
"$root/scripts/desktop-entry" install "$program" "a'b \$x" "$tmp/settings with space.json"
"$root/scripts/desktop-entry" install "$program" "a'b \$x" "$tmp/settings with space.json"  # twice: same result
entry="$tmp/data/applications/quelma-dev.desktop"
desktop-file-validate "$entry" || fail "the entry is not valid"
grep -q '^MimeType=x-scheme-handler/quelma;$' "$entry" || fail "the entry does not handle quelma:// links"
[ "$(xdg-mime query default x-scheme-handler/quelma)" = quelma-dev.desktop ] ||
  fail "quelma-dev.desktop is not the default handler of quelma:// links"

xdg-open 'quelma://j/k3m9p2xq7r' || fail "xdg-open failed"
for _ in $(seq 1 50); do [ -f "$tmp/started" ] && break; sleep 0.1; done
expected=$(printf '%s\n' 1 'quelma://j/k3m9p2xq7r' "a'b \$x" "$tmp/settings with space.json")
[ "$(cat "$tmp/started" 2>/dev/null)" = "$expected" ] ||
  fail "the program was not started with the link, profile and settings: $(cat "$tmp/started" 2>/dev/null)"

"$root/scripts/desktop-entry" remove
[ ! -e "$entry" ] || fail "remove left the entry"
[ -z "$(xdg-mime query default x-scheme-handler/quelma)" ] || fail "remove left the handler"

# A data folder with a blank in its path: the Exec key quotes the launcher.
reset_environment "$tmp/data with blank"
"$root/scripts/desktop-entry" install "$program" a
desktop-file-validate "$tmp/data with blank/applications/quelma-dev.desktop" || fail "the quoted entry is not valid"
grep -q '^Exec="[^"]*data with blank/quelma-dev/launch" %u$' "$tmp/data with blank/applications/quelma-dev.desktop" ||
  fail "the launcher's path is not quoted: $(grep '^Exec=' "$tmp/data with blank/applications/quelma-dev.desktop")"
echo "desktop entry test: passed"
