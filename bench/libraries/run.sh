#!/usr/bin/env bash
# Whole-process benchmark of our archiver libraries against the usual extractors.
#
#   sudo bench/libraries/run.sh [--quick] [BUILD_DIR]
#
# Generates its own input under $WORK (default /var/tmp/pukonpa-bench; never committed): a
# tree of many small files and a few large files of mixed compressible data, packed as ZIP
# (zip), LZH lh5 and lh7 (jlha), CAB (gcab -z), ARJ (arj -m1), tar.gz (tar), tar.bz2 (tar,
# bzip2 -9), tar.xz (xz -T2, several blocks) and RAR 5 (stored and not solid, by our own
# rar_store.py: no Debian tool writes RAR; made beside the others when missing). Each archive
# is then extracted by drive_library (our library, as the drivers call it, with and without an
# owner window) and by its peers (bsdtar, unzip, lhasa, cabextract, 7zz, unar, GNU tar alone
# and with pigz, lbzip2 or xz -T2 on the other core), in alternation, each time onto a freshly
# made ext4 filesystem (an image file, loop-mounted), with the archive in page cache. Prints
# median wall and CPU times, our ratio to bsdtar and to the fastest peer, peak memory and
# progress overhead.
#
# Environment: QUICK=1 (same as --quick), RUNS (default 5, quick 3), WORK, IMG_DIR (where the
# filesystem image lives, default /dev/shm so the host disk adds no noise), SMALL_FILES,
# LARGE_MB (total of the large files), MANY_FILES (empty files of the memory check, whose
# archives are extracted once by us and bsdtar only; 0 skips it), SETS (default "small
# large"), FORMATS (default "zip lzh lh7 cab arj tgz tbz txz rar").
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"
bench_args "$@"
if [ "$quick" = 1 ]; then
  runs=${RUNS:-3}; small_files=${SMALL_FILES:-3000}; large_mb=${LARGE_MB:-60}
  many_files=${MANY_FILES:-20000}
else
  runs=${RUNS:-5}; small_files=${SMALL_FILES:-30000}; large_mb=${LARGE_MB:-440}
  many_files=${MANY_FILES:-150000}
fi
work=${WORK:-/var/tmp/pukonpa-bench}
img_dir=${IMG_DIR:-/dev/shm}

[ "$(id -u)" = 0 ] || { echo "run.sh: needs root (it mounts a filesystem image)" >&2; exit 1; }

# ---- tools ------------------------------------------------------------------------------
need=()
for pair in time:/usr/bin/time zip:zip jlha-utils:jlha gcab:gcab libarchive-tools:bsdtar \
            unzip:unzip lhasa:lhasa cabextract:cabextract 7zip:7zz e2fsprogs:mkfs.ext4 \
            python3:python3 arj:arj pigz:pigz lbzip2:lbzip2 xz-utils:xz bzip2:bzip2 unar:unar; do
  command -v "${pair#*:}" >/dev/null || need+=("${pair%%:*}")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "run.sh: installing ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

[ -x "$drive" ] || bench_build -DPUKONPA_TESTS=OFF -- drive_library

# ---- input ------------------------------------------------------------------------------
mkdir -p "$work"
stamp="files=$small_files large_mb=$large_mb many=$many_files v3"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "run.sh: generating $small_files small files and ${large_mb} MB of large files in $work"
  rm -rf "$work/src" "$work/arc" "$work/stamp"
  mkdir -p "$work/src" "$work/arc"
  bench_python - "$work/src" "$small_files" "$large_mb" <<'PY'
import os, sys
from bench_data import Data
out, nsmall, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
d = Data(20261211)
rng, text, words = d.rng, d.text, d.words
def records(n):
    rows, size = [], 0
    while size < n:
        r = b'%08d,%s,%d.%02d\n' % (rng.randint(0, 10**7), rng.choice(words).encode(),
                                    rng.randint(0, 9999), rng.randint(0, 99))
        rows.append(r); size += len(r)
    return b''.join(rows)[:n]
# Small files: 0-8 KB, most text, some random, in folders three levels deep.
small = os.path.join(out, 'small')
for i in range(nsmall):
    folder = os.path.join(small, 'd%02d' % (i % 20), 'e%02d' % (i // 20 % 15), 'f%d' % (i // 300 % 7))
    os.makedirs(folder, exist_ok=True)
    data = d.small()
    with open(os.path.join(folder, 'file%05d.%s' % (i, rng.choice(['txt', 'dat', 'c', 'html']))), 'wb') as f:
        f.write(data)
# Large files: 64 KB chunks of random bytes, text, records or zeros; pools keep it quick.
large = os.path.join(out, 'large')
os.makedirs(large, exist_ok=True)
pool_text = [text(65536) for _ in range(48)]
pool_rec = [records(65536) for _ in range(48)]
zeros = bytes(65536)
shares = [0.36, 0.27, 0.18, 0.11, 0.08]
for k, share in enumerate(shares):
    chunks = int(large_mb * 16 * share)
    with open(os.path.join(large, 'part%d.bin' % k), 'wb') as f:
        for _ in range(chunks):
            r = rng.random()
            if r < 0.35: f.write(rng.randbytes(65536))
            elif r < 0.75: f.write(rng.choice(pool_text))
            elif r < 0.95: f.write(rng.choice(pool_rec))
            else: f.write(zeros)
PY
  for set in small large; do
    echo "run.sh: packing $set"
    (cd "$work/src" && zip -q -r -X "$work/arc/$set.zip" "$set")
    (cd "$work/src" && jlha a2o5 "$work/arc/$set.lzh" "$set" >/dev/null)
    (cd "$work/src" && jlha a2o7 "$work/arc/$set.lh7" "$set" >/dev/null)
    (cd "$work/src" && gcab -c -z "$work/arc/$set.cab" "$set")
    (cd "$work/src" && arj a -r -y -m1 "$work/arc/$set.arj" "$set" >/dev/null)
    (cd "$work/src" && tar -czf "$work/arc/$set.tgz" "$set")
    (cd "$work/src" && tar -cjf "$work/arc/$set.tbz" "$set")
    (cd "$work/src" && tar -cf - "$set" | xz -T2 -6 >"$work/arc/$set.txz")
  done
  # Memory check: many empty files in 1,000 folders, written straight into the archives.
  python3 - "$work/arc" "$many_files" <<'PY'
import io, sys, tarfile, zipfile
out, n = sys.argv[1], int(sys.argv[2])
names = ['many/d%03d/f%06d.txt' % (i % 1000, i) for i in range(n)]
with zipfile.ZipFile(out + '/many.zip', 'w') as z:
    for name in names:
        z.writestr(zipfile.ZipInfo(name, (2026, 12, 11, 0, 0, 0)), b'')
with tarfile.open(out + '/many.tgz', 'w:gz', format=tarfile.GNU_FORMAT) as t:
    for name in names:
        t.addfile(tarfile.TarInfo(name), io.BytesIO(b''))
PY
  echo "$stamp" >"$work/stamp"
fi
# RAR came later than the others: made where missing, so that kept input stays.
for set in small large; do
  [ -f "$work/arc/$set.rar" ] && continue
  echo "run.sh: packing $set as RAR 5"
  bench_python "$root/bench/libraries/rar_store.py" "$work/arc/$set.rar" "$work/src" "$set"
done
ls -l "$work/arc"

# ---- a fresh filesystem for every extraction -----------------------------------------------
img=$img_dir/pukonpa-bench.img
mnt=$work/mnt
mkdir -p "$mnt"
loop=""
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -f "$img"
}
trap cleanup EXIT
truncate -s $(( large_mb * 3 + 1024 ))M "$img"
loop=$(losetup --find --show "$img")
fresh_fs() {
  mountpoint -q "$mnt" && umount "$mnt"
  # Discarding frees the image's pages, so every tool starts from the same empty image; -N
  # leaves room for the memory check's many files.
  mkfs.ext4 -q -F -N $(( many_files + small_files + 100000 )) \
    -E lazy_itable_init=1,lazy_journal_init=1 "$loop"
  mount "$loop" "$mnt"
  mkdir "$mnt/out"
}

# The command of each tool for a format; the destination folder exists and is empty.
command_for() { # TOOL FORMAT ARCHIVE DEST
  local tool=$1 fmt=$2 arc=$3 dest=$4
  case $tool in
    pukonpa) echo "$drive $fmt $arc $dest" ;;
    pukonpa+owner) echo "$drive --owner $fmt $arc $dest" ;;
    bsdtar) echo "bsdtar -xf $arc -C $dest" ;;
    unzip) echo "unzip -q -o $arc -d $dest" ;;
    lhasa) echo "lhasa xq2fw=$dest $arc" ;;
    cabextract) echo "cabextract -q -d $dest $arc" ;;
    gnutar) echo "tar -xf $arc -C $dest" ;;  # gzip, bzip2 or xz on the other core
    gnutar+pigz) echo "tar -I pigz -xf $arc -C $dest" ;;
    gnutar+lbzip2) echo "tar -I lbzip2 -xf $arc -C $dest" ;;
    gnutar+xzT2) echo "env XZ_OPT=-T2 tar -xf $arc -C $dest" ;;  # no blank inside a word
    7zz) echo "7zz x -y -bd -bso0 -bsp0 -o$dest $arc" ;;
    unar) echo "unar -q -f -D -o $dest $arc" ;;  # Debian's 7zz reads no RAR
  esac
}
tools_for() {
  case $1 in
    zip) echo "pukonpa pukonpa+owner bsdtar unzip 7zz" ;;
    lzh|lh7) echo "pukonpa pukonpa+owner bsdtar lhasa 7zz" ;;
    cab) echo "pukonpa pukonpa+owner bsdtar cabextract 7zz" ;;
    arj) echo "pukonpa pukonpa+owner 7zz" ;;
    tgz) echo "pukonpa pukonpa+owner bsdtar gnutar gnutar+pigz" ;;
    tbz) echo "pukonpa pukonpa+owner bsdtar gnutar gnutar+lbzip2" ;;
    txz) echo "pukonpa pukonpa+owner bsdtar gnutar gnutar+xzT2" ;;
    rar) echo "pukonpa pukonpa+owner bsdtar unar" ;;
  esac
}
family_of() { case $1 in lzh|lh7) echo lha ;; txz) echo tar ;; *) echo "$1" ;; esac; }

results=$work/results.tsv
printf 'set\tformat\ttool\trun\twall_s\tcpu_s\tmaxrss_kb\trc\tload1\n' >"$results"
failures=0

# One timed extraction onto a fresh filesystem; appends a row to $results.
extract() { # SET FORMAT TOOL RUN
  local set=$1 fmt=$2 tool=$3 run=$4 arc=$work/arc/$1.$2 cmd load t0 t1 rc user sys rss wall cpu
  fresh_fs
  cat "$arc" >/dev/null  # archive in page cache
  cmd=$(command_for "$tool" "$(family_of "$fmt")" "$arc" "$mnt/out")
  load=$(cut -d' ' -f1 /proc/loadavg)
  t0=$EPOCHREALTIME
  set +e
  # shellcheck disable=SC2086
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" $cmd >"$work/out.txt" 2>"$work/err.txt"
  rc=$?
  set -e
  t1=$EPOCHREALTIME
  # time writes a "Command exited with non-zero status" line first when the tool fails.
  read -r user sys rss < <(tail -n 1 "$work/time.txt") || { user=0; sys=0; rss=0; }
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  cpu=$(awk -v a="$user" -v b="$sys" 'BEGIN { printf "%.2f", a + b }')
  if [ "$rc" != 0 ]; then
    failures=$((failures + 1))
    echo "run.sh: $tool on $set.$fmt exited $rc: $(head -c 300 "$work/err.txt")" >&2
  fi
  # Our output is checked once per archive: against the source, or by counting.
  if [ "$run" = 1 ] && [ "$tool" = pukonpa ] && [ "$rc" = 0 ]; then
    if [ "$set" = many ]; then
      local got
      got=$(find "$mnt/out/many" -type f | wc -l)
      [ "$got" = "$many_files" ] || { failures=$((failures + 1)); echo "run.sh: $set.$fmt gave $got files" >&2; }
    elif ! diff -r -q "$work/src/$set" "$mnt/out/$set" >"$work/diff.txt" 2>&1; then
      failures=$((failures + 1))
      echo "run.sh: our extraction of $set.$fmt differs from the source:" >&2
      head -5 "$work/diff.txt" >&2
    fi
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$fmt" "$tool" "$run" "$wall" \
    "$cpu" "$rss" "$rc" "$load" >>"$results"
  printf '  run %d %-5s %-3s %-13s %7.3f s  cpu %6.2f s  %6d KB  load %s\n' "$run" "$set" \
    "$fmt" "$tool" "$wall" "$cpu" "$rss" "$load"
}

echo "run.sh: $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
for run in $(seq 1 "$runs"); do
  for set in ${SETS:-small large}; do
    for fmt in ${FORMATS:-zip lzh lh7 cab arj tgz tbz txz rar}; do
      read -r -a tools <<<"$(tools_for "$fmt")"
      n=${#tools[@]}
      for i in $(seq 0 $((n - 1))); do
        extract "$set" "$fmt" "${tools[$(( (i + run) % n ))]}" "$run"  # a different order each run
      done
    done
  done
done
[ "$many_files" -gt 0 ] && echo "run.sh: memory check, $many_files empty files"
for fmt in $([ "$many_files" -gt 0 ] && echo zip tgz); do
  for tool in pukonpa bsdtar; do extract many "$fmt" "$tool" 1; done
done
echo "run.sh: load $(cut -d' ' -f1-3 /proc/loadavg) at end; raw results in $results"

# ---- summary ----------------------------------------------------------------------------
awk -F'\t' '
function median(list,   v, n, i, j, t) {
  n = split(list, v, " ")
  for (i = 2; i <= n; i++) { t = v[i] + 0; for (j = i - 1; j >= 1 && v[j] + 0 > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
NR > 1 {
  k = $1 SUBSEP $2 SUBSEP $3
  if (!(k in wall)) order[++nk] = k
  wall[k] = wall[k] " " $5; cpu[k] = cpu[k] " " $6
  if ($7 + 0 > rss[k]) rss[k] = $7 + 0
  if ($9 + 0 > maxload) maxload = $9 + 0
}
END {
  printf "\n%-6s %-4s %-14s %9s %9s %9s %10s %10s\n", "set", "fmt", "tool", "wall_s", "cpu_s", "maxrss_MB", "wall/bsdtar", "cpu/bsdtar"
  for (i = 1; i <= nk; i++) {
    split(order[i], p, SUBSEP); b = p[1] SUBSEP p[2] SUBSEP "bsdtar"
    mw = median(wall[order[i]]); mc = median(cpu[order[i]])
    bw = (b in wall) ? median(wall[b]) : 0; bc = (b in cpu) ? median(cpu[b]) : 0
    printf "%-6s %-4s %-14s %9.3f %9.2f %9.1f %10.3f %10.3f\n", p[1], p[2], p[3], mw, mc, rss[order[i]] / 1024, (bw > 0 ? mw / bw : 0), (bc > 0 ? mc / bc : 0)
    # The fastest peer of the row: every tool but ours.
    if (p[3] !~ /^pukonpa/) {
      r = p[1] SUBSEP p[2]
      if (!(r in best) || mw < best[r]) { best[r] = mw; bestTool[r] = p[3] }
    }
  }
  print "\nGoals (medians): at most 1.00 of the fastest peer; large ZIP/LZH at most 0.70 and tar.bz2"
  print "at most 0.50 of bsdtar; peak memory under 64 MB; progress overhead under 5%"
  for (i = 1; i <= nk; i++) {
    split(order[i], p, SUBSEP)
    if (p[3] != "pukonpa") continue
    k = order[i]; r = p[1] SUBSEP p[2]; b = r SUBSEP "bsdtar"; o = r SUBSEP "pukonpa+owner"
    w = median(wall[k]); m = rss[k] > rss[o] ? rss[k] : rss[o]
    printf "%-6s %-4s %.3f of %-13s %s", p[1], p[2], w / best[r], bestTool[r], (w <= best[r] ? "ok  " : "MISS")
    limit = 0
    if (p[1] == "large" && (p[2] == "zip" || p[2] == "lzh" || p[2] == "lh7")) limit = 0.70
    if (p[2] == "tbz") limit = 0.50
    if (limit > 0 && (b in wall)) printf "  %.3f of bsdtar (<= %.2f) %s", w / median(wall[b]), limit, (w / median(wall[b]) <= limit ? "ok  " : "MISS")
    printf "  peak %.1f MB %s", m / 1024, (m < 65536 ? "ok  " : "MISS")
    if (o in wall) {
      ov = (median(wall[o]) / w - 1) * 100
      printf "  progress %+.1f%% %s", ov, (ov < 5 ? "ok" : "MISS")
    }
    printf "\n"
  }
  printf "highest 1-minute load average seen before a timed run: %.2f\n", maxload
}' "$results"
[ "$failures" = 0 ] || { echo "run.sh: $failures failed or wrong extractions" >&2; exit 1; }
