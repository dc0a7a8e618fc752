#!/usr/bin/env bash
# Runs a fuzzing campaign: builds every fuzz target with clang as a libFuzzer program (with
# ASan and UBSan) in build-fuzz/, then runs each target in turn for SECONDS (default 60),
# nice'd, past any crash it finds.  Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   TARGET: a name from fuzz/CMakeLists.txt (engine_zip, command_line_lha, ...); default all.
# New inputs collect in build-fuzz/corpus/<target>/; crashes, leaks and timeouts in
# build-fuzz/findings/<target>/ (crash-*, leak-*, timeout-*), the log in build-fuzz/logs/.
# A finding becomes a regression input: fix it, then copy the file to fuzz/corpus/<target>/.
# Timeouts are wall-clock: on a busy machine check one with build/fuzz/fuzz_<target> FILE first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=$root/build-fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPUKONPA_FUZZ=ON -DPUKONPA_TESTS=OFF >/dev/null
nice cmake --build "$build" -j2 --target pukonpa_fuzz_targets >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/*.dirs; do targets+=("$(basename "$f" .dirs)"); done
fi

mkdir -p "$build/logs"
found=0
for t in "${targets[@]}"; do
  [ -f "$build/fuzz/$t.dirs" ] || { echo "fuzz: no target $t"; exit 2; }
  mapfile -t seeds < "$build/fuzz/$t.dirs"
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  before=$(ls "$build/findings/$t" | wc -l)
  # Extraction writes to a scratch folder in /dev/shm; a killed run leaves its folder there.
  nice -n 19 "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -max_len=65536 -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "${seeds[@]}" \
    > "$build/logs/$t.log" 2>&1 || true
  after=$(ls "$build/findings/$t" | wc -l)
  echo "fuzz: $t: $((after - before)) new findings, $(ls "$build/corpus/$t" | wc -l) inputs in its corpus"
  [ "$after" -eq "$before" ] || found=1
done
exit $found
