#!/usr/bin/env bash
# Configures and builds into build/ (or $1); further arguments go to CMake's configure step
# (scripts/test.sh passes -DPUKONPA_SANITIZE=ON for its second build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${@:2}" >/dev/null
cmake --build "$build" -j"$(nproc)"
