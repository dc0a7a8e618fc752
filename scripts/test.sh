#!/usr/bin/env bash
# Sets up, builds and runs every test: first the normal build (build/), then the same suite
# built with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), which stops at the
# first error either finds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")

"$root/scripts/build.sh" "$root/build-asan" -DPUKONPA_SANITIZE=ON
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
cd "$root/build-asan"
ctest --output-on-failure -j"$(nproc)"
