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

# Parallel compilers: one per core, but no more than the memory available holds, at about 0.8 GB
# each (the kernel's MemAvailable, and within a memory cgroup its limit less what it uses, since
# MemAvailable does not see a cgroup's limit).
build_jobs() {
  local cores kb limit usage base dir
  cores=$(nproc 2>/dev/null || echo 2)
  kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
  kb=${kb:-0}
  # cgroup v2 ("0::/path") or the v1 memory controller ("N:memory:/path"), and every parent.
  while IFS=: read -r _ controllers path; do
    case "$controllers" in
      "") base=/sys/fs/cgroup limit_file=memory.max usage_file=memory.current ;;
      memory) base=/sys/fs/cgroup/memory limit_file=memory.limit_in_bytes usage_file=memory.usage_in_bytes ;;
      *) continue ;;
    esac
    dir=$base$path
    while [ -n "$dir" ] && [ "${#dir}" -ge "${#base}" ]; do
      if limit=$(cat "$dir/$limit_file" 2>/dev/null) && usage=$(cat "$dir/$usage_file" 2>/dev/null) &&
         [ "$limit" != max ] && [ "$((limit / 1024 - usage / 1024))" -lt "$kb" ]; then
        kb=$((limit / 1024 - usage / 1024))
      fi
      [ "$dir" = "$base" ] && break
      dir=${dir%/*}
    done
  done </proc/self/cgroup 2>/dev/null || true
  # Half a gigabyte stays for the linker and everything else.
  local by_memory=$(((kb - 500000) / 800000))
  [ "$by_memory" -lt 1 ] && by_memory=1
  [ "$by_memory" -lt "$cores" ] && echo "$by_memory" || echo "$cores"
}

cmake -S . -B build >/dev/null
# Only the program (the executable and its resident module, which brings the page extension), not
# the tests and benchmarks: scripts/test.sh builds those.
jobs=$(build_jobs)
echo "run: building the program with $jobs parallel jobs" >&2
cmake --build build --target folvane-library folvane_resident -j "$jobs"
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
