#!/usr/bin/env bash
# Installs what is missing, sets up the bundled reference site, builds, and starts the program.
#
#   scripts/run.sh [ARG...]
#
# With a display ($DISPLAY set) the program simply runs there, with the arguments given.
# Without one it runs on a virtual display of its own (Xvfb, openbox and a D-Bus session, with
# your real home folder and settings) until the library page has said hello, saves a screenshot
# of the library window, prints the screenshot's path, and stops everything it started.
# FOLVANE_SCREENSHOT chooses the screenshot's file (default: build/library-window.png);
# FOLVANE_RUN_TIMEOUT the seconds to wait for the page (default: 120).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
examples/site/setup.sh >/dev/null
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
program="$root/build/folvane-library"

if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

# shellcheck source=scripts/test-desktop.sh
source "$root/scripts/test-desktop.sh" --functions
trap td_stop EXIT
trap 'exit 130' INT TERM
td_start --keep-home

log="${XDG_STATE_HOME:-$HOME/.local/state}/Folvane Library.log"
before=0
[ -f "$log" ] && before=$(wc -l <"$log")
shot=${FOLVANE_SCREENSHOT:-$root/build/library-window.png}
limit=${FOLVANE_RUN_TIMEOUT:-120}

"$program" "$@" >"$FOLVANE_TEST_DESKTOP/program.log" 2>&1 &
pid=$!

# The page's hello after this start's banner.
said_hello() {
  tail -n +"$((before + 1))" "$log" 2>/dev/null |
    awk '/=== Folvane Library .* started/ { started = 1 } started && /^[0-9:]+  message: hello$/ { found = 1 }
         END { exit found ? 0 : 1 }'
}
deadline=$((SECONDS + limit))
until said_hello; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "run: the program ended before the page said hello:" >&2
    cat "$FOLVANE_TEST_DESKTOP/program.log" >&2
    exit 1
  fi
  if [ $SECONDS -ge $deadline ]; then
    echo "run: the library page did not say hello within $limit s; the log says:" >&2
    tail -n +"$((before + 1))" "$log" >&2 || true
    exit 1
  fi
  sleep 0.2
done
tail -n +"$((before + 1))" "$log"

window=$(xdotool search --onlyvisible --pid "$pid" --name '^Folvane Library$' 2>/dev/null | head -n 1 || true)
if [ -z "$window" ]; then
  echo "run: the library window is not on the screen" >&2
  exit 1
fi
sleep 1  # the page paints the papers it has just listed
mkdir -p "$(dirname "$shot")"
import -window "$window" "$shot"
echo "$shot"
