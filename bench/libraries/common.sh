# The head the whole-process benchmarks share (run.sh, pack.sh, lha.sh): sourced, not run.
# It sets `root` (the source tree) and `bench` (the script's name, for its messages).
# shellcheck shell=bash disable=SC2034  # the variables set here are the caller's

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench=$(basename "$0")

# Reads the script's command line, [--quick] [BUILD_DIR]: sets `quick` (1 also from QUICK=1),
# `build` (absolute; default build-bench in the source tree) and `drive` (drive_library
# there). -h or --help prints the script's header comment.
bench_args() {
  local arg
  quick=${QUICK:-0}
  build=""
  for arg in "$@"; do
    case $arg in
      --quick) quick=1 ;;
      -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0"; exit 0 ;;
      *) build=$arg ;;
    esac
  done
  build=${build:-$root/build-bench}
  # Absolute, as the scripts run tools from their input folders.
  case $build in /*) ;; *) build=$PWD/$build ;; esac
  drive=$build/bin/drive_library
}

# Configures `build` for benchmarks with the given cmake options and builds the targets.
bench_build() { # [CMAKE_OPTION...] -- TARGET...
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  cmake -S "$root" -B "$build" -DPUKONPA_BENCH=ON "${options[@]}" >/dev/null
  cmake --build "$build" --target "$@" -j2
}

# Stops with a hint when one of the named programs is missing.
bench_need() { # PROGRAM...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
  done
}

# Sets `out` to a fresh folder under $OUT (default /dev/shm, so the disk adds no noise),
# removed when the script ends.
bench_out() { # PREFIX
  out=${OUT:-/dev/shm}/$1-$$
  mkdir -p "$out"
  trap 'rm -rf "$out"' EXIT
}

# The load averages over 1, 5 and 15 minutes, recorded beside the timings.
bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# Runs python3 with bench_data.py importable (and no byte-code left in the source tree).
bench_python() { PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$root/bench/libraries" python3 "$@"; }

# The records `timed` appends to, a list of values per key.
declare -A wall cpu rss

# Runs CMD... under /usr/bin/time and appends its wall time, CPU time (user + system) and
# peak memory (KB) to KEY's records; a failing command stops the script. Its output and the
# timing go to files in `out` (bench_out first).
timed() { # KEY CMD...
  local key=$1 w u s m
  shift
  /usr/bin/time -o "$out/time" -f "%e %U %S %M" "$@" >/dev/null 2>"$out/err" ||
    { echo "$bench: $key failed: $(head -3 "$out/err")" >&2; exit 1; }
  read -r w u s m < <(tail -1 "$out/time")
  wall[$key]+="$w "
  cpu[$key]+="$(echo "$u + $s" | bc) "
  rss[$key]+="$m "
}

# The median of the numbers on standard input.
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# A / B, or 0 where B is 0 (a run too short for /usr/bin/time to see).
ratio() { echo "if ($2 == 0) 0 else $1 / $2" | bc -l; }
