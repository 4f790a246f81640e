#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, and the tests of the
# Linux backend and of the built program inside a test desktop of their own (Xvfb, openbox,
# a D-Bus session), so no display or session bus is needed. Then the unit tests once more in two
# sanitizer builds (build-asan/, build-tsan/): any report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
examples/site/setup.sh >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DFOLVANE_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
/usr/bin/python3 -m unittest discover -s examples/site -p 'test_*.py'
cd build
if [ -x "$root/scripts/test-desktop.sh" ]; then
  "$root/scripts/test-desktop.sh" ctest --output-on-failure -j "$jobs"
else
  ctest --output-on-failure -j "$jobs"
fi
cd "$root"

# The unit tests (and the fuzz harness of the page bridge) once more in each sanitizer build: AddressSanitizer with UndefinedBehaviorSanitizer
# (leaks count too), then ThreadSanitizer for the real threads (child processes and their readers,
# the HTTP workers, the background queue). Nothing recovers: a report fails the test that made it.
# The backend's tests stay in the first build: the toolkit libraries under them are not
# instrumented (README: how to run them in build-asan/).
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for sanitizers in address,undefined thread; do
  folder=build-asan
  [ "$sanitizers" = thread ] && folder=build-tsan
  cmake -S . -B "$folder" -DFOLVANE_SANITIZE="$sanitizers" >/dev/null
  cmake --build "$folder" -j "$jobs" --target unit_tests bridge_fuzz
  if [ "$sanitizers" != thread ] && ASAN_OPTIONS=detect_leaks=1 "$folder/tests/unit_tests" --gtest_list_tests 2>&1 |
       grep -q 'LeakSanitizer has encountered a fatal error\|LeakSanitizer does not work under ptrace'; then
    # LeakSanitizer stops the world with ptrace; where the machine forbids that, leaks go unchecked.
    echo "test.sh: LeakSanitizer cannot run here; the sanitizer run checks everything but leaks" >&2
    export ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}
  fi
  # The log format cases run the compiler, not the program: the first build ran them.
  (cd "$folder" && ctest -L unit -E '^LogFormatCompile[.]' --output-on-failure -j "$jobs")
done
