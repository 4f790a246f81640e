#!/usr/bin/env bash
# Start-up time and memory of the program beside Debian's chromium in app mode, on the same page.
#
#   bench/bench_startup.sh [RUNS]        (after a build: build/folvane-library)
#
# Both run in a virtual desktop of their own (the test desktop), against the reference site on
# loopback, each run with a fresh home folder / profile. Start-up is measured from the exec to the
# moment the library page asks the site for its paper list (the page's script has run; for the
# program this is also when its page says hello). Memory is the proportional set size (PSS) of
# the whole process tree (the program with its WebKit web and network processes; chromium with
# its zygote, renderers and GPU process), measured 3 s after the page came up. Runs alternate
# (RUNS each, default 5); every run's figures are printed, then the medians with their lowest and
# highest values and the ratio of the medians. The time line of each start: exec -> the page's
# first request ("/") -> its paper list request (the page is loaded). The program runs with its
# own defaults: WEBKIT_DISABLE_COMPOSITING_MODE, which the test desktop sets for the tests' speed,
# is removed. Without chromium (apt-get install chromium) only the program is measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
program="$root/build/folvane-library"
[ -x "$program" ] || { echo "bench: build the program first (cmake --build build)" >&2; exit 1; }
"$root/examples/site/setup.sh" >/dev/null

source "$root/scripts/test-desktop.sh" --functions
trap td_stop EXIT
trap 'exit 130' INT TERM
td_start
unset WEBKIT_DISABLE_COMPOSITING_MODE

work="$FOLVANE_TEST_DESKTOP/bench"
mkdir -p "$work"
stamps="$work/stamps"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
FOLVANE_SITE_DATA="$work/site-data" "$root/examples/site/.venv/bin/python" "$root/bench/stamped_site.py" \
  "$root/examples/site" "$port" "$stamps" >"$work/site.log" 2>&1 &
td_wait_for 30 curl -sf "http://127.0.0.1:$port/api/papers" || { cat "$work/site.log" >&2; exit 1; }
url="http://127.0.0.1:$port"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $* }"; }

# The time of the first request for the path $2 from a browser engine after $1.
page_time() {
  awk -v after="$1" -v path="${2:-/api/papers}" '$1 > after && $2 == path && $0 ~ /Mozilla/ { print $1; exit }' \
    "$stamps" 2>/dev/null
}

# PSS in KiB of a process and all its descendants.
tree_pss() {
  /usr/bin/python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1])
children = {}
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    try:
        with open("/proc/%s/stat" % entry) as f:
            ppid = int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        continue
    children.setdefault(ppid, []).append(int(entry))
total, todo = 0, [root]
while todo:
    pid = todo.pop()
    todo.extend(children.get(pid, []))
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
    except OSError:
        pass
print(total)
PY
}

# Runs one start: "$1" names the contender; the rest is the command. Prints "seconds KiB".
measure() {
  local name=$1; shift
  local t0 t1="" pid deadline
  t0=$(now)
  "$@" >>"$work/$name.log" 2>&1 &
  pid=$!
  deadline=$((SECONDS + 60))
  while [ -z "$t1" ]; do
    t1=$(page_time "$t0")
    [ -n "$t1" ] && break
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "bench: $name did not load the page" >&2; tail "$work/$name.log" >&2; kill "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.01
  done
  sleep 3
  local pss first
  pss=$(tree_pss "$pid")
  first=$(page_time "$t0" /)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 1
  echo "$(calc "$t1 - $t0") $pss $(calc "${first:-$t1} - $t0")"
}

run_program() {
  local home="$work/home-$1"
  mkdir -p "$home/config/com.kestrin.folvanelibrary"
  printf '{"AppURL": "%s"}' "$url" >"$home/config/com.kestrin.folvanelibrary/defaults.json"
  measure program env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
    XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" "$program"
}

run_chromium() {
  measure chromium chromium --app="$url/" --user-data-dir="$work/chromium-$1" --no-sandbox --no-first-run \
    --no-default-browser-check --password-store=basic --disable-background-networking --window-size=1100,760
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lowest() { sort -n | head -1; }
highest() { sort -n | tail -1; }
# "median (lowest–highest)" of column $1 of file $2, scaled by $3.
figure() {
  local m l h
  m=$(cut -d' ' -f"$1" "$2" | median); l=$(cut -d' ' -f"$1" "$2" | lowest); h=$(cut -d' ' -f"$1" "$2" | highest)
  awk -v m="$m" -v l="$l" -v h="$h" -v s="$3" -v f="$4" 'BEGIN { printf f " (" f "–" f ")", m / s, l / s, h / s }'
}

: >"$work/program.results"
: >"$work/chromium.results"
have_chromium=0
command -v chromium >/dev/null 2>&1 && have_chromium=1
for i in $(seq "$runs"); do
  run_program "$i" >>"$work/program.results"
  echo "run $i  folvane-library  $(tail -1 "$work/program.results" | awk '{ printf "%.3f s (first request %.3f s)  %.1f MiB", $1, $3, $2 / 1024 }')"
  if [ $have_chromium = 1 ]; then
    run_chromium "$i" >>"$work/chromium.results"
    echo "run $i  chromium --app    $(tail -1 "$work/chromium.results" | awk '{ printf "%.3f s (first request %.3f s)  %.1f MiB", $1, $3, $2 / 1024 }')"
  fi
done

echo
printf '%-24s %-26s %-26s %-26s\n' "" "start-up (s)" "first request (s)" "memory (MiB)"
printf '%-24s %-26s %-26s %-26s\n' "folvane-library" "$(figure 1 "$work/program.results" 1 %.3f)" \
  "$(figure 3 "$work/program.results" 1 %.3f)" "$(figure 2 "$work/program.results" 1024 %.1f)"
if [ $have_chromium = 1 ]; then
  printf '%-24s %-26s %-26s %-26s\n' "chromium --app" "$(figure 1 "$work/chromium.results" 1 %.3f)" \
    "$(figure 3 "$work/chromium.results" 1 %.3f)" "$(figure 2 "$work/chromium.results" 1024 %.1f)"
  p_time=$(cut -d' ' -f1 "$work/program.results" | median); c_time=$(cut -d' ' -f1 "$work/chromium.results" | median)
  p_mem=$(cut -d' ' -f2 "$work/program.results" | median); c_mem=$(cut -d' ' -f2 "$work/chromium.results" | median)
  printf '%-24s %-26s %-26s %-26s\n' "ratio of the medians" "$(calc "$p_time / $c_time")" "" "$(calc "$p_mem / $c_mem")"
else
  echo "chromium is not installed (apt-get install chromium): only the program was measured"
fi
echo "(median (lowest–highest) of $runs alternating runs; PSS of the whole process tree, 3 s after load)"
