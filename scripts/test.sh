#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, and the tests of the
# Linux backend and of the built program inside a test desktop of their own (Xvfb, openbox,
# a D-Bus session), so no display or session bus is needed.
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
