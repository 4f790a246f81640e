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
# (RUNS each, default 5); every run's figures and time line are printed, then the medians with
# their lowest and highest values and the ratio of the medians, and the load average before and
# after.
#
# The time line of each start is seen from outside (bench/startup_timeline.py): the resident
# module mapped, the start banner in the log, the network and page processes running, the window
# listed by the window manager, the page's first request at the site and its paper list request.
# The program runs with its own defaults: WEBKIT_DISABLE_COMPOSITING_MODE, which the test desktop
# sets for the tests' speed, is removed. Without chromium (apt-get install chromium) only the
# program is measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
"$root/examples/site/setup.sh" >/dev/null
source "$root/bench/bench_desktop.sh"
FOLVANE_SITE_DATA="$work/site-data" "$root/examples/site/.venv/bin/python" "$root/bench/stamped_site.py" \
  "$root/examples/site" "$port" "$stamps" >"$work/site.log" 2>&1 &
td_wait_for 30 curl -sf "http://127.0.0.1:$port/api/papers" || { cat "$work/site.log" >&2; exit 1; }
url="http://127.0.0.1:$port"

calc() { awk "BEGIN { printf \"%.6f\", $* }"; }

# PSS in KiB of a process and all its descendants.
tree_pss() { /usr/bin/python3 "$root/bench/process_tree.py" pss "$1"; }

# The process and its descendants, one pid a line.
tree_pids() {
  local pid
  echo "$1"
  for pid in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree_pids "$pid"; done
}

# Waits (at most 20 s) until none of the given processes is left, so that no run overlaps the next.
wait_gone() {
  local deadline=$((SECONDS + 20)) pid left
  while [ $SECONDS -lt $deadline ]; do
    left=0
    for pid in "$@"; do
      if [ -e "/proc/$pid" ]; then left=1; break; fi
    done
    [ $left = 0 ] && return 0
    sleep 0.05
  done
  echo "bench: processes still running: $*" >&2
}

# The value of the step $1 in a time line.
step() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }

# Runs one start: "$1" names the contender, "$2" is its log file ("" for none); the rest is the
# command. Appends "seconds KiB first-request-seconds" to $work/$1.results and the time line to
# $work/$1.timeline.
measure() {
  local name=$1 log=$2; shift 2
  local pid line pss pids
  # The watcher starts the command itself, so that every step counts from the exec.
  line=$(/usr/bin/python3 "$root/bench/startup_timeline.py" "$stamps" "$work/$name.log" "$log" -- "$@") || true
  pid=$(step pid "$line")
  if [ -z "$(step loaded "$line")" ]; then
    echo "bench: $name did not load the page" >&2; tail "$work/$name.log" >&2
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
    return 1
  fi
  sleep 3  # memory is measured 3 s after the page came up
  pss=$(tree_pss "$pid")
  pids=$(tree_pids "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  # shellcheck disable=SC2086
  wait_gone $pids
  local loaded first
  loaded=$(step loaded "$line"); first=$(step request "$line")
  echo "$loaded $pss ${first:-$loaded}" >>"$work/$name.results"
  echo "${line#pid=* }" >>"$work/$name.timeline"
}

run_program() {
  program_command "$work/home-$1" "$url"
  measure program "$work/home-$1/state/Folvane Library.log" "${bench_command[@]}"
  show_run program "$1"
}

run_chromium() {
  chromium_command "$work/chromium-$1" "$url"
  measure chromium "" "${bench_command[@]}"
  show_run chromium "$1"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lowest() { sort -n | head -1; }
highest() { sort -n | tail -1; }
# "median (lowest–highest)" of the numbers on standard input, scaled by $1, in the format $2.
spread() {
  local values m l h
  values=$(cat)
  [ -n "$values" ] || { echo "-"; return; }
  m=$(median <<<"$values"); l=$(lowest <<<"$values"); h=$(highest <<<"$values")
  awk -v m="$m" -v l="$l" -v h="$h" -v s="$1" -v f="$2" 'BEGIN { printf f " (" f "–" f ")", m / s, l / s, h / s }'
}
# The spread of column $1 of file $2, scaled by $3, in the format $4.
figure() { cut -d' ' -f"$1" "$2" | spread "$3" "$4"; }
# One line per run: the time line's steps.
show_run() {
  local name=$1 i=$2
  printf 'run %d  %-16s %s\n' "$i" "$name" "$(tail -1 "$work/$name.results" | awk '{ printf "%.3f s  %.1f MiB", $1, $2 / 1024 }')"
  printf '        time line: %s\n' "$(tail -1 "$work/$name.timeline" | tr ' ' '\n' | awk -F= 'NF == 2 { printf "%s %.3f  ", $1, $2 }')"
}
# The medians of each step of a contender's time line.
show_timeline() {
  local name=$1 s out=""
  for s in module launch network web window request loaded; do
    local values
    values=$(while read -r line; do step "$s" "$line"; done <"$work/$name.timeline")
    [ -n "$values" ] && out+="$s $(spread 1 %.3f <<<"$values")  "
  done
  printf '%-24s %s\n' "$name" "$out"
}

: >"$work/program.results"; : >"$work/program.timeline"
: >"$work/chromium.results"; : >"$work/chromium.timeline"
alternate_runs "$runs"

echo
printf '%-24s %-26s %-26s %-26s\n' "" "start-up (s)" "first request (s)" "memory (MiB)"
printf '%-24s %-26s %-26s %-26s\n' "folvane-library" "$(figure 1 "$work/program.results" 1 %.3f)" \
  "$(figure 3 "$work/program.results" 1 %.3f)" "$(figure 2 "$work/program.results" 1024 %.1f)"
if [ $have_chromium = 1 ]; then
  printf '%-24s %-26s %-26s %-26s\n' "chromium --app" "$(figure 1 "$work/chromium.results" 1 %.3f)" \
    "$(figure 3 "$work/chromium.results" 1 %.3f)" "$(figure 2 "$work/chromium.results" 1024 %.1f)"
  p_time=$(cut -d' ' -f1 "$work/program.results" | median); c_time=$(cut -d' ' -f1 "$work/chromium.results" | median)
  p_mem=$(cut -d' ' -f2 "$work/program.results" | median); c_mem=$(cut -d' ' -f2 "$work/chromium.results" | median)
  p_first=$(cut -d' ' -f3 "$work/program.results" | median); c_first=$(cut -d' ' -f3 "$work/chromium.results" | median)
  printf '%-24s %-26s %-26s %-26s\n' "ratio of the medians" "$(calc "$p_time / $c_time")" \
    "$(calc "$p_first / $c_first")" "$(calc "$p_mem / $c_mem")"
else
  echo "chromium is not installed (apt-get install chromium): only the program was measured"
fi
echo "(median (lowest–highest) of $runs alternating runs; PSS of the whole process tree, 3 s after load)"
echo
echo "time line, seconds after the exec: median (lowest–highest)"
show_timeline program
if [ $have_chromium = 1 ]; then show_timeline chromium; fi
echo "(module: the resident module mapped; launch: the start banner logged; network, web: the network and"
echo " page processes running; window: listed by the window manager; request: the page's first request at"
echo " the site; loaded: its paper list request)"
