#!/usr/bin/env bash
# The hostile-input recipes that once cost quadratic time, descriptors or lost data, each run
# through our library files as the program's drivers call them (drive_library): many members
# of one name, a hard link past 50,000 files, a member 1,500 folders deep under the usual
# descriptor limit, RAR 4 members of one name, and an overlapping-entry ZIP bomb.
#
#   bench/libraries/hostile.sh [BUILD]   (BUILD configured with -DPUKONPA_BENCH=ON; default build)
#
# Prints, per recipe, drive_library's result code, time and peak memory, and what came out.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
drive=$build/bin/drive_library
[ -x "$drive" ] || cmake --build "$build" --target drive_library -j2 >/dev/null
work=$(mktemp -d /tmp/pukonpa-hostile.XXXXXX)
trap 'rm -rf "$work"' EXIT

run() { # run LABEL FAMILY ARCHIVE: extracts into a fresh folder and shows the result
  local label=$1 family=$2 archive=$3
  rm -rf "$work/out"; mkdir -p "$work/out"
  echo "== $label"
  "$drive" "$family" "$archive" "$work/out" > "$work/log" 2>&1 || true
  grep -E '^code=|extracted, |^(refused|cannot|broken)|share data' "$work/log" | head -4 | sed 's/^/   /'
}

# Many members all named same.txt, each with its own content (GNU tar renames them so).
mkdir -p "$work/same"
for n in 1000 3000; do
  rm -f "$work/same"/*
  for i in $(seq 1 "$n"); do echo "member $i" > "$work/same/m$i"; done
  (cd "$work/same" && ls | sort -V | tar -cf "$work/same$n.tar" --transform='s,.*,same.txt,' -T -)
  run "$n members named same.txt" tar "$work/same$n.tar"
  echo "   files out: $(ls "$work/out" | wc -l)"
done

# 50,001 files, then a hard link to the last one.
mkdir -p "$work/links"
(cd "$work/links" && seq -f 'f%05g' 0 50000 | xargs touch && echo last > f50000 && ln f50000 zlink)
(cd "$work/links" && ls | tar -cf "$work/links.tar" -T -)
rm -rf "$work/links"
run "a hard link after 50,001 files" tar "$work/links.tar"
echo "   zlink: $(stat -c '%h links' "$work/out/zlink" 2>/dev/null || echo missing)"

# One member 1,500 folders deep, then one more, with at most 1,024 descriptors.
(ulimit -n 1024 && run "a member 1,500 folders deep (ulimit -n 1024)" zip \
  "$src/tests/fixtures/hostile/deep.zip")
echo "   after.txt: $(cat "$work/out/after.txt" 2>/dev/null || echo missing)"

# RAR 4 runs of members of one name (written by the test RAR writer: no tool writes RAR).
run "RAR 4 members of one name" rar "$src/fuzz/corpus/engine_rar/v4_same_names.rar"
echo "   out: $(cd "$work/out" && ls | tr '\n' ' ')"

# 20 members over one shared deflate stream.
run "overlapping ZIP members" zip "$src/tests/fixtures/hostile/overlap.zip"
echo "   files out: $(find "$work/out" -type f | wc -l)"
