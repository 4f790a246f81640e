#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, and the tests of the
# Linux backend and of the built program inside a test desktop of their own (Xvfb, openbox,
# a D-Bus session, a network namespace), so no display or session bus is needed. Then the unit
# tests once more in two sanitizer builds (build-asan/, build-tsan/): any report fails the run.
# A skipped test fails the run, and so does a process of the run still running at its end.
# The time of each stage is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Every process of the run carries this mark in its environment (unless it was given an
# environment of its own); without a terminal (on CI) the run also is a session of its own.
if [ -z "${FOLVANE_TEST_RUN:-}" ] && [ ! -t 0 ] && [ "$(ps -o sid= -p $$ | tr -d ' ')" != $$ ] &&
   command -v setsid >/dev/null; then
  export FOLVANE_TEST_RUN="run-$$-$(date +%s%N)"
  exec setsid --wait bash "$0" "$@"
fi
export FOLVANE_TEST_RUN=${FOLVANE_TEST_RUN:-"run-$$-$(date +%s%N)"}
logs=$(mktemp -d "${TMPDIR:-/tmp}/folvane-test-run.XXXXXX")

stage_names=() stage_seconds=()
stage_start=$SECONDS running="set-up"
# Ends the stage that ran since the last call, under this name; the next one is $2.
stage() {
  stage_names+=("$1")
  stage_seconds+=($((SECONDS - stage_start)))
  stage_start=$SECONDS running=${2:-}
}
print_stages() {
  local i total=0
  echo "test.sh: the stages' times:"
  for i in "${!stage_names[@]}"; do
    printf '  %-28s %4d s\n' "${stage_names[i]}" "${stage_seconds[i]}"
    total=$((total + stage_seconds[i]))
  done
  if [ -n "$running" ]; then
    printf '  %-28s %4d s (stopped there)\n' "$running" $((SECONDS - stage_start))
    total=$((total + SECONDS - stage_start))
  fi
  printf '  %-28s %4d s\n' "all" "$total"
}
trap 'print_stages; rm -rf "$logs"' EXIT

# Fails when the ctest output in file $1 tells of a skipped test.
no_skipped_test() {
  if grep -E -q '\*\*\*Skipped|\(Skipped\)|\[  SKIPPED \]' "$1"; then
    echo "test.sh: a test was skipped, and every test must run:" >&2
    grep -E '\*\*\*Skipped|\(Skipped\)' "$1" >&2 || true
    return 1
  fi
}

# Runs CMD... (a ctest run), its output kept in $logs/NAME.log too; then no test may have been
# skipped.  usage: run_ctest NAME CMD...
run_ctest() {
  local name=$1; shift
  set +e
  "$@" 2>&1 | tee "$logs/$name.log"
  local status=${PIPESTATUS[0]}
  set -e
  [ "$status" = 0 ] || return "$status"
  no_skipped_test "$logs/$name.log"
}

# The processes of the run still running, but this shell, its ancestors and this check's own.
leftover_processes() {
  local sid pid up=$$ ours=" $BASHPID " candidates=()
  while [ "$up" -gt 1 ]; do
    ours+="$up "
    up=$(awk '/^PPid:/ { print $2 }' "/proc/$up/status" 2>/dev/null || echo 0)
  done
  sid=$(ps -o sid= -p $$ | tr -d ' ')
  candidates+=($(grep -l -s -a -x -F -z "FOLVANE_TEST_RUN=$FOLVANE_TEST_RUN" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3))
  [ "$sid" = $$ ] && candidates+=($(ps -e -o pid=,sid= | awk -v s="$sid" '$2 == s { print $1 }'))
  # A candidate counts once the processes that listed it ended.
  for pid in $(printf '%s\n' "${candidates[@]}" | sort -un); do
    case "$ours" in *" $pid "*) continue ;; esac
    [ -d "/proc/$pid" ] || continue
    if grep -q -s -a -x -F -z "FOLVANE_TEST_RUN=$FOLVANE_TEST_RUN" "/proc/$pid/environ" ||
       [ "$(ps -o sid= -p "$pid" | tr -d ' ')" = "$sid" -a "$sid" = $$ ]; then
      echo "$pid"
    fi
  done
}

# Builders: one compiler takes about 0.8 GB; as many as there are cores, and as the memory
# available holds.
cores=$(nproc 2>/dev/null || echo 2)
memory_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
jobs=$((memory_kb / 820000))
[ "$jobs" -gt "$cores" ] && jobs=$cores
[ "$jobs" -lt 1 ] && jobs=1
echo "test.sh: $jobs build jobs ($cores cores, $((memory_kb / 1024)) MiB available)"

scripts/setup.sh
examples/site/setup.sh >/dev/null
cmake -S . -B build -DFOLVANE_WERROR=ON >/dev/null
stage "set-up" "build"
cmake --build build -j "$jobs"
stage "build" "site tests"
/usr/bin/python3 -m unittest discover -s examples/site -p 'test_*.py'
stage "site tests" "tests"
cd build
run_ctest first "$root/scripts/test-desktop.sh" ctest --output-on-failure -j "$cores"
cd "$root"
stage "tests" "asan build"

# The unit tests (and the fuzz harness of the page bridge) once more in each sanitizer build: AddressSanitizer with UndefinedBehaviorSanitizer
# (leaks count too), then ThreadSanitizer for the real threads (child processes and their readers,
# the HTTP workers, the background queue). Nothing recovers: a report fails the test that made it.
# The backend's tests stay in the first build: the toolkit libraries under them are not
# instrumented (README: how to run them in build-asan/). Each build builds only what it runs.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for sanitizers in address,undefined thread; do
  folder=build-asan name=asan
  [ "$sanitizers" = thread ] && folder=build-tsan name=tsan
  # Optimised less, with line tables only: a report still names each frame's file and line, and
  # the instrumented test files, the slowest of the build, compile in about 60 % of the time.
  cmake -S . -B "$folder" -DFOLVANE_SANITIZE="$sanitizers" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  cmake --build "$folder" -j "$jobs" --target unit_tests bridge_fuzz
  stage "$name build" "$name tests"
  if [ "$sanitizers" != thread ] && ASAN_OPTIONS=detect_leaks=1 "$folder/tests/unit_tests" --gtest_list_tests 2>&1 |
       grep -q 'LeakSanitizer has encountered a fatal error\|LeakSanitizer does not work under ptrace'; then
    # LeakSanitizer stops the world with ptrace; where the machine forbids that, leaks go unchecked.
    echo "test.sh: LeakSanitizer cannot run here; the sanitizer run checks everything but leaks" >&2
    export ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}
  fi
  # The log format cases run the compiler, not the program: the first build ran them.
  (cd "$folder" && run_ctest "$name" ctest -L unit -E '^LogFormatCompile[.]' --output-on-failure -j "$cores")
  next="tsan build"; [ "$name" = tsan ] && next="the leftover check"
  stage "$name tests" "$next"
done

# No process of the run may outlive it.
left=$(leftover_processes)
if [ -n "$left" ]; then
  echo "test.sh: processes of the run are still running:" >&2
  ps -o pid=,ppid=,etime=,args= -p "$(echo $left | tr ' ' ,)" >&2 || true
  for pid in $left; do kill -KILL "$pid" 2>/dev/null || true; done
  exit 1
fi
running=
echo "test.sh: no process of the run is left"
