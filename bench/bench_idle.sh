#!/usr/bin/env bash
# The program at rest beside Debian's chromium in app mode, on the same page with no script.
#
#   bench/bench_idle.sh [RUNS] [SECONDS]      (after a build: build/folvane-library; default 5, 60)
#
# Both run in a virtual desktop of their own (the test desktop), each run with a fresh home folder
# / profile, against a page with no script on loopback (bench/process_tree.py serve). Once the page
# was asked for and 35 s have passed (the start's own work is over: WebKit ends the threads it
# started for the load after about 30 s idle), the whole process tree (the program with its WebKit
# processes; chromium with its zygote, renderers and GPU process) is watched for SECONDS: its
# context switches (every thread's voluntary and involuntary ones) per second, and its CPU time as
# a percentage of one core. Runs alternate (RUNS each); each run's figures and the processes'
# switches are printed, then the medians with their lowest and highest values, and the load
# average before and after. The program runs with its own defaults (WEBKIT_DISABLE_COMPOSITING_MODE,
# which the test desktop sets for the tests' speed, is removed), its library window showing the
# page. Without chromium (apt-get install chromium) only the program is measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
seconds=${2:-60}
source "$root/bench/bench_desktop.sh"
/usr/bin/python3 "$root/bench/process_tree.py" serve "$port" "$stamps" >"$work/site.log" 2>&1 &
td_wait_for 30 curl -sf "http://127.0.0.1:$port/api/papers" || { cat "$work/site.log" >&2; exit 1; }
url="http://127.0.0.1:$port"

measure() {
  local name=$1 i=$2 line; shift 2
  line=$(/usr/bin/python3 "$root/bench/process_tree.py" measure "$stamps" 35 "$seconds" "$work/$name-$i.log" -- "$@" \
    2>"$work/$name-$i.each") || { cat "$work/$name-$i.each" "$work/$name-$i.log" >&2; exit 1; }
  echo "$line" >>"$work/$name.results"
  printf 'run %d  %-16s %s switches/s  %s %% CPU  %s processes  %s threads born\n' "$i" "$name" $line
  cat "$work/$name-$i.each"
}

run_program() {
  program_command "$work/home-$1" "$url"
  measure program "$1" "${bench_command[@]}"
}

run_chromium() {
  chromium_command "$work/chromium-$1" "$url"
  measure chromium "$1" "${bench_command[@]}"
}

# "median (lowest–highest)" of column $1 of file $2 in the format $3.
figure() {
  cut -d' ' -f"$1" "$2" | sort -g | awk -v f="$3" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f " (" f "–" f ")", m, v[1], v[NR] }'
}

: >"$work/program.results"; : >"$work/chromium.results"
alternate_runs "$runs"

echo
printf '%-20s %-28s %-28s\n' "" "wake-ups (switches/s)" "CPU (% of a core)"
printf '%-20s %-28s %-28s\n' "folvane-library" "$(figure 1 "$work/program.results" %.3f)" \
  "$(figure 2 "$work/program.results" %.4f)"
if [ $have_chromium = 1 ]; then
  printf '%-20s %-28s %-28s\n' "chromium --app" "$(figure 1 "$work/chromium.results" %.3f)" \
    "$(figure 2 "$work/chromium.results" %.4f)"
else
  echo "chromium is not installed (apt-get install chromium): only the program was measured"
fi
echo "(median (lowest–highest) of $runs alternating runs of ${seconds} s at rest, whole process tree)"
