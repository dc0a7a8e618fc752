#!/usr/bin/env bash
# Sets up, builds the program and its libraries (no tests) and runs pukonpa on the given files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --run >&2
"$root/scripts/build.sh" "$root/build-run" -DPUKONPA_TESTS=OFF -- pukonpa >&2
exec "$root/build-run/bin/pukonpa" "$@"
