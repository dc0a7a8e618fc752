#!/usr/bin/env bash
# Sets up, builds what the program needs (no tests) and installs it under PREFIX ($1,
# default /usr/local). The list of installed files is left in build-run/install_manifest.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-/usr/local}
"$root/scripts/setup.sh" --run
"$root/scripts/build.sh" "$root/build-run" -DPUKONPA_TESTS=OFF -- pukonpa pukonpa_sfx_programs
cmake --install "$root/build-run" --prefix "$prefix"
