#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the bundled reference site.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
examples/site/setup.sh >/dev/null
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
exec build/folvane-library "$@"
