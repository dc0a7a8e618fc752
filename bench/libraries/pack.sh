#!/usr/bin/env bash
# Whole-process benchmark of our packing libraries against the usual packers.
#
#   bench/libraries/pack.sh [--quick] [BUILD_DIR]
#
# Packs the same trees with our libraries, called as the drivers call them (drive_library
# --pack: ZIP32J.DLL, CAB32.DLL, tar32.dll with -z), and with zip -r, gcab -c -z and GNU tar
# -z (gzip in a second process), each at its default level, in alternation, run by run. The
# sources are read once first, so they come from the page cache; the archives are written to
# $OUT (default /dev/shm), so the disk adds no noise. Prints for each set and format the
# median wall time, CPU time (user + system), peak resident memory and archive size, and our
# ratios to the peer. With the many set, also changes that ZIP archive (-u, -f, -d against
# zip's own). Records the load average before and after.
#
# Environment: QUICK=1 (same as --quick), RUNS (default 5, quick 3), WORK (input, default
# /var/tmp/pukonpa-bench-pack, never committed), OUT, SMALL_FILES (default 30000, quick 3000),
# LARGE_MB (default 300, quick 40), MANY_FILES (empty files of the memory check, default
# 100000, quick 20000; 0 skips it), SETS (default "small large"), FORMATS (default "zip cab tgz").
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"
bench_args "$@"
if [ "$quick" = 1 ]; then
  runs=${RUNS:-3}; small_files=${SMALL_FILES:-3000}; large_mb=${LARGE_MB:-40}
  many_files=${MANY_FILES:-20000}
else
  runs=${RUNS:-5}; small_files=${SMALL_FILES:-30000}; large_mb=${LARGE_MB:-300}
  many_files=${MANY_FILES:-100000}
fi
work=${WORK:-/var/tmp/pukonpa-bench-pack}
sets=${SETS:-small large}
formats=${FORMATS:-zip cab tgz}

bench_need /usr/bin/time zip gcab tar gzip python3
[ -x "$drive" ] || bench_build -DPUKONPA_TESTS=OFF -- drive_library pukonpa_libraries

# ---- input ------------------------------------------------------------------------------
stamp="files=$small_files large_mb=$large_mb many=$many_files v1"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "pack.sh: generating $small_files small files, ${large_mb} MB of large files and $many_files empty files in $work"
  rm -rf "$work"
  mkdir -p "$work/small" "$work/large" "$work/many"
  bench_python - "$work" "$small_files" "$large_mb" "$many_files" <<'PY'
import os, sys
from bench_data import Data
out, nsmall, large_mb, nmany = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
d = Data(20261212)
folders = [os.path.join(out, 'small', 'd%03d' % (i // 12), 'e%02d' % (i % 12)) for i in range(max(1, nsmall // 12))]
for f in folders: os.makedirs(f, exist_ok=True)
for i in range(nsmall):
    data = d.small()
    with open(os.path.join(d.rng.choice(folders), 'f%05d.txt' % i), 'wb') as fh: fh.write(data)
for k in range(5):
    d.write_chunks(os.path.join(out, 'large', 'big%d.bin' % k), large_mb * 1024 * 1024 // 65536 // 5)
for i in range(nmany):
    folder = os.path.join(out, 'many', 'd%03d' % (i % 1000))
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, 'e%06d' % i), 'wb').close()
PY
  echo "$stamp" > "$work/stamp"
fi

# ---- runs -------------------------------------------------------------------------------
bench_out pukonpa-pack
declare -A size

# One packing run: TOOL FORMAT SET -> appends "wall cpu rss" to the tool's record.
pack_once() {
  local tool=$1 fmt=$2 set=$3 src=$work/$3 arc ext
  case $fmt in zip) ext=zip ;; cab) ext=cab ;; tgz) ext=tar.gz ;; esac
  arc=$out/$tool-$set.$ext
  rm -f "$arc"
  local cmd
  case $tool:$fmt in
    ours:*) cmd=("$drive" --pack "$fmt" "$arc" "$src") ;;
    peer:zip) cmd=(bash -c "cd '$src' && zip -q -r -D '$arc' .") ;;
    # One gcab for all the files (xargs would split a long list and each part overwrite).
    peer:cab) cmd=(bash -c "cd '$src' && mapfile -d '' f < <(find . -type f -print0 | sort -z) && gcab -c -z '$arc' \"\${f[@]}\"") ;;
    peer:tgz) cmd=(tar -czf "$arc" -C "$src" .) ;;
  esac
  timed "$tool:$fmt:$set" "${cmd[@]}"
  size[$tool:$fmt:$set]=$(stat -c %s "$arc")
}

echo "load before: $(bench_load)"
for set in $sets; do
  find "$work/$set" -type f -print0 | xargs -0 cat > /dev/null  # into the page cache
  for fmt in $formats; do
    for ((r = 0; r < runs; r++)); do
      if ((r % 2)); then pack_once peer "$fmt" "$set"; pack_once ours "$fmt" "$set"
      else pack_once ours "$fmt" "$set"; pack_once peer "$fmt" "$set"; fi
    done
  done
done
if [ "$many_files" -gt 0 ]; then
  for fmt in zip tgz; do pack_once ours "$fmt" many; pack_once peer "$fmt" many; done
fi

# Changing the many set's ZIP archive (each tool its own): four files newer than their
# members, then an update (-u), freshening every member (-f) and removing one (-d), each on
# a fresh copy. The memory an existing archive's members are matched with shows here.
if [ "$many_files" -gt 999 ] && [ -n "${size[ours:zip:many]:-}" ]; then
  for f in d000/e000000 d100/e000100 d500/e000500 d999/e000999; do
    touch -d "@$(( $(stat -c %Y "$work/many/$f") + 86400 ))" "$work/many/$f"  # a day later
  done
  for change in u f d; do
    for tool in ours peer; do
      arc=$out/$tool-changed.zip
      cp "$out/$tool-many.zip" "$arc"
      case $tool:$change in
        ours:u) cmd=("$drive" --pack --line " -u -D -r \"$arc\" \"$work/many/\" \"*\"" zip) ;;
        ours:f) cmd=("$drive" --pack --line " -f \"$arc\" \"$work/many/\"" zip) ;;
        ours:d) cmd=("$drive" --pack --line " -d \"$arc\" \"d000/e000000\"" zip) ;;
        peer:u) cmd=(bash -c "cd '$work/many' && zip -q -u -r -D '$arc' .") ;;
        peer:f) cmd=(bash -c "cd '$work/many' && zip -q -f '$arc'") ;;
        peer:d) cmd=(zip -q -d "$arc" d000/e000000) ;;
      esac
      timed "$tool:-$change:changed" "${cmd[@]}"
    done
  done
fi
echo "load after: $(bench_load)"

printf '%-6s %-4s %8s %8s %7s %8s %8s %7s %6s %6s %7s %7s\n' set fmt ours_s peer_s ratio ours_cpu peer_cpu ours_MB peer_MB size_ratio ours_size peer_size
for set in $sets $( [ "$many_files" -gt 0 ] && echo many ); do
  for fmt in $formats; do
    [ -n "${wall[ours:$fmt:$set]:-}" ] || continue
    ow=$(echo "${wall[ours:$fmt:$set]}" | median); pw=$(echo "${wall[peer:$fmt:$set]}" | median)
    oc=$(echo "${cpu[ours:$fmt:$set]}" | median); pc=$(echo "${cpu[peer:$fmt:$set]}" | median)
    om=$(echo "${rss[ours:$fmt:$set]}" | median); pm=$(echo "${rss[peer:$fmt:$set]}" | median)
    os=${size[ours:$fmt:$set]}; ps=${size[peer:$fmt:$set]}
    printf '%-6s %-4s %8.3f %8.3f %7.3f %8.3f %8.3f %7.1f %6.1f %6.4f %10d %10d\n' "$set" "$fmt" \
      "$ow" "$pw" "$(ratio "$ow" "$pw")" "$oc" "$pc" "$(ratio "$om" 1024)" \
      "$(ratio "$pm" 1024)" "$(ratio "$os" "$ps")" "$os" "$ps"
  done
done
for change in -u -f -d; do
  [ -n "${wall[ours:$change:changed]:-}" ] || continue
  ow=$(echo "${wall[ours:$change:changed]}" | median); pw=$(echo "${wall[peer:$change:changed]}" | median)
  oc=$(echo "${cpu[ours:$change:changed]}" | median); pc=$(echo "${cpu[peer:$change:changed]}" | median)
  om=$(echo "${rss[ours:$change:changed]}" | median); pm=$(echo "${rss[peer:$change:changed]}" | median)
  printf '%-6s %-4s %8.3f %8.3f %7.3f %8.3f %8.3f %7.1f %6.1f\n' many "$change" "$ow" "$pw" \
    "$(ratio "$ow" "$pw")" "$oc" "$pc" "$(ratio "$om" 1024)" "$(ratio "$pm" 1024)"
done
