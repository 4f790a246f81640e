# Sourced by the benchmarks that run the program and chromium in the test desktop, after setting
# root (the source folder). Checks that the program is built, starts the test desktop (torn down
# on exit) and removes WEBKIT_DISABLE_COMPOSITING_MODE, which the test desktop sets for the tests'
# speed, so that the program runs with its own defaults. Sets program, work (the benchmark's own
# folder), stamps (the site's request stamps), port (a free loopback port) and have_chromium (1
# where chromium is installed, else 0), and defines:
#   program_command HOME_FOLDER SITE_URL     the program's command line, with a fresh home folder
#   chromium_command PROFILE_FOLDER SITE_URL chromium in app mode with a fresh profile
#   alternate_runs RUNS                      the benchmark's run_program I and run_chromium I
#                                            (where chromium is installed) for I = 1..RUNS, between
#                                            the load average before and after
program="$root/build/folvane-library"
[ -x "$program" ] || { echo "bench: build the program first (/work/bin/fbuild build)" >&2; exit 1; }

source "$root/scripts/test-desktop.sh" --functions
trap td_stop EXIT
trap 'exit 130' INT TERM
td_start
unset WEBKIT_DISABLE_COMPOSITING_MODE

work="$FOLVANE_TEST_DESKTOP/bench"
mkdir -p "$work"
stamps="$work/stamps"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
have_chromium=0
command -v chromium >/dev/null 2>&1 && have_chromium=1

program_command() {
  local home=$1
  mkdir -p "$home/config/com.kestrin.folvanelibrary"
  printf '{"AppURL": "%s"}' "$2" >"$home/config/com.kestrin.folvanelibrary/defaults.json"
  bench_command=(env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state"
    XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" "$program")
}

chromium_command() {
  bench_command=(chromium --app="$2/" --user-data-dir="$1" --no-sandbox --no-first-run --no-default-browser-check
    --password-store=basic --disable-background-networking --window-size=1100,760)
}

alternate_runs() {
  local i
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for i in $(seq "$1"); do
    run_program "$i"
    if [ "$have_chromium" = 1 ]; then run_chromium "$i"; fi
  done
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
