#!/usr/bin/env bash
# Whole-process benchmark of our LHA codec against jlha, lhasa and bsdtar.
#
#   bench/libraries/lha.sh [--quick] [BUILD_DIR]
#
# Packing: UNLHA32.DLL called as the LHA driver's Pack calls it (drive_library --pack lha,
# lh7: "u -+ [-o7] -r1") against `jlha a` (-lh5-) and `jlha ao7` (-lh7-), on a large set
# (5 files) and a small one (many files): wall and CPU time, peak memory, archive size.
# Decoding: every method, the same archive for every reader: -lh5- to -lh7- as jlha packs
# them, the others as tests/fixtures/lzhgen packs them (no Debian tool writes them), each
# extracted by us (drive_library lha, the driver's "x" line), lhasa and, for -lh5- to -lh7-,
# bsdtar. Everything in alternation, run by run; sources and archives come from the page
# cache, output goes to $OUT (default /dev/shm), so the disk adds no noise. Prints medians
# and our ratios; records the load average before and after.
#
# Environment: QUICK=1 (same as --quick), RUNS (default 5, quick 3), WORK (input, default
# /var/tmp/pukonpa-bench-lha, never committed), OUT, LARGE_MB (default 200, quick 30),
# SMALL_FILES (default 10000, quick 2000), OTHER_MB (input of the methods lzhgen packs,
# default 16, quick 4), SETS (default "pack decode").
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"
bench_args "$@"
if [ "$quick" = 1 ]; then
  runs=${RUNS:-3}; large_mb=${LARGE_MB:-30}; small_files=${SMALL_FILES:-2000}; other_mb=${OTHER_MB:-4}
else
  runs=${RUNS:-5}; large_mb=${LARGE_MB:-200}; small_files=${SMALL_FILES:-10000}; other_mb=${OTHER_MB:-16}
fi
work=${WORK:-/var/tmp/pukonpa-bench-lha}
sets=${SETS:-pack decode}

bench_need /usr/bin/time jlha lhasa bsdtar python3 bc
lzhgen=$build/tests/lzhgen
if [ ! -x "$drive" ] || [ ! -x "$lzhgen" ]; then bench_build -- drive_library lzhgen pukonpa_libraries; fi

# ---- input ------------------------------------------------------------------------------
stamp="large_mb=$large_mb files=$small_files other_mb=$other_mb v2"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "lha.sh: generating ${large_mb} MB of large files, $small_files small files and ${other_mb} MB for lzhgen in $work"
  rm -rf "$work"
  mkdir -p "$work/large" "$work/small" "$work/other" "$work/arc"
  bench_python - "$work" "$large_mb" "$small_files" "$other_mb" <<'PY'
import os, sys
from bench_data import Data
out, large_mb, nsmall, other_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
d = Data(20261212)
for k in range(5):
    d.write_chunks(os.path.join(out, 'large', 'big%d.bin' % k), large_mb * 1024 * 1024 // 65536 // 5)
folders = [os.path.join(out, 'small', 'd%03d' % i) for i in range(max(1, nsmall // 50))]
for f in folders: os.makedirs(f, exist_ok=True)
for i in range(nsmall):
    data = d.small()
    with open(os.path.join(d.rng.choice(folders), 'f%05d.txt' % i), 'wb') as fh: fh.write(data)
d.write_chunks(os.path.join(out, 'other', 'data.bin'), other_mb * 1024 * 1024 // 65536)
PY
  # The archives every reader decodes: jlha's for -lh5- to -lh7-, lzhgen's for the others.
  (cd "$work/large" && jlha a "$work/arc/lh5.lzh" big*.bin >/dev/null &&
   jlha ao6 "$work/arc/lh6.lzh" big*.bin >/dev/null && jlha ao7 "$work/arc/lh7.lzh" big*.bin >/dev/null)
  for m in lh1 lh2 lh3 lh4 lzs lz5 pm2; do (cd "$work/other" && "$lzhgen" "-$m-" 2 "$work/arc/$m.lzh" data.bin); done
  echo "$stamp" > "$work/stamp"
fi

# ---- runs -------------------------------------------------------------------------------
bench_out pukonpa-lha
declare -A size

pack_once() { # TOOL METHOD SET
  local tool=$1 method=$2 set=$3 arc=$out/$1-$2-$3.lzh
  rm -f "$arc"
  case $tool:$method in
    ours:lh5) timed "$tool:$method:$set" "$drive" --pack lha "$arc" "$work/$set" ;;
    ours:lh7) timed "$tool:$method:$set" "$drive" --pack lh7 "$arc" "$work/$set" ;;
    jlha:lh5) timed "$tool:$method:$set" bash -c "cd '$work/$set' && jlha a '$arc' \$(ls)" ;;
    jlha:lh7) timed "$tool:$method:$set" bash -c "cd '$work/$set' && jlha ao7 '$arc' \$(ls)" ;;
  esac
  size[$tool:$method:$set]=$(stat -c %s "$arc")
}

decode_once() { # TOOL METHOD
  local tool=$1 method=$2 arc=$work/arc/$2.lzh dest=$out/x-$1
  rm -rf "$dest"; mkdir -p "$dest"
  case $tool in
    ours) timed "$tool:$method" "$drive" lha "$arc" "$dest" ;;
    lhasa) timed "$tool:$method" bash -c "cd '$dest' && lhasa xqf '$arc'" ;;
    bsdtar) timed "$tool:$method" bsdtar -xf "$arc" -C "$dest" ;;
  esac
  rm -rf "$dest"
}

echo "load before: $(bench_load)"
cat "$work"/large/* "$work"/arc/* > /dev/null
find "$work/small" -type f -print0 | xargs -0 cat > /dev/null
if [[ " $sets " == *" pack "* ]]; then
  for set in large small; do
    for method in lh5 lh7; do
      for ((r = 0; r < runs; r++)); do
        if ((r % 2)); then pack_once jlha $method $set; pack_once ours $method $set
        else pack_once ours $method $set; pack_once jlha $method $set; fi
      done
    done
  done
fi
if [[ " $sets " == *" decode "* ]]; then
  for method in lh1 lh2 lh3 lh4 lh5 lh6 lh7 lzs lz5 pm2; do
    tools=(ours)
    case $method in lh2|lh3) ;; lh5|lh6|lh7) tools+=(lhasa bsdtar) ;; *) tools+=(lhasa) ;; esac
    for ((r = 0; r < runs; r++)); do
      # Rotate the order, so that no tool always runs first.
      for ((k = 0; k < ${#tools[@]}; k++)); do decode_once "${tools[(r + k) % ${#tools[@]}]}" $method; done
    done
  done
fi
echo "load after: $(bench_load)"

if [[ " $sets " == *" pack "* ]]; then
  printf '\npacking: medians of %d runs (s, MB)\n' "$runs"
  printf '%-6s %-4s %8s %8s %7s %8s %8s %7s %7s %11s %11s %7s\n' set meth ours_s jlha_s ratio ours_cpu jlha_cpu ours_MB jlha_MB ours_size jlha_size size_r
  for set in large small; do
    for method in lh5 lh7; do
      ow=$(echo "${wall[ours:$method:$set]}" | median); jw=$(echo "${wall[jlha:$method:$set]}" | median)
      oc=$(echo "${cpu[ours:$method:$set]}" | median); jc=$(echo "${cpu[jlha:$method:$set]}" | median)
      om=$(echo "${rss[ours:$method:$set]}" | median); jm=$(echo "${rss[jlha:$method:$set]}" | median)
      os=${size[ours:$method:$set]}; js=${size[jlha:$method:$set]}
      printf '%-6s %-4s %8.3f %8.3f %7.3f %8.3f %8.3f %7.1f %7.1f %11d %11d %7.4f\n' "$set" "$method" \
        "$ow" "$jw" "$(ratio "$ow" "$jw")" "$oc" "$jc" "$(ratio "$om" 1024)" "$(ratio "$jm" 1024)" \
        "$os" "$js" "$(ratio "$os" "$js")"
    done
  done
fi
if [[ " $sets " == *" decode "* ]]; then
  printf '\ndecoding: medians of %d runs (wall s / CPU s / MB)\n' "$runs"
  printf '%-4s %10s %22s %22s %22s %8s %8s\n' meth size ours lhasa bsdtar ours/lhasa ours/bsdtar
  for method in lh1 lh2 lh3 lh4 lh5 lh6 lh7 lzs lz5 pm2; do
    line=$(printf '%-4s %10d' "$method" "$(stat -c %s "$work/arc/$method.lzh")")
    declare -A w=()
    for tool in ours lhasa bsdtar; do
      if [ -n "${wall[$tool:$method]:-}" ]; then
        w[$tool]=$(echo "${wall[$tool:$method]}" | median)
        line+=$(printf ' %7.3f %6.3f %6.1fMB' "${w[$tool]}" "$(echo "${cpu[$tool:$method]}" | median)" \
          "$(ratio "$(echo "${rss[$tool:$method]}" | median)" 1024)")
      else
        line+=$(printf ' %22s' -)
      fi
    done
    for tool in lhasa bsdtar; do
      if [ -n "${w[$tool]:-}" ]; then line+=$(printf ' %8.3f' "$(ratio "${w[ours]}" "${w[$tool]}")"); else line+=$(printf ' %8s' -); fi
    done
    echo "$line"
    unset w
  done
fi
