#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine (run as root); with --run,
# only what building and running the program needs. Quick when everything is already there:
# apt is asked only for packages that are missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libarchive-dev libgcab-dev libzstd-dev libfltk1.3-dev libfontconfig-dev libx11-dev
  # decoders faster than zlib's and libbz2's own drivers: ISA-L (inflate, CRC-32), libdeflate
  libisal-dev libdeflate-dev libbz2-dev liblzma-dev zlib1g-dev
  fonts-ipafont-gothic xdg-utils
)
[ "${1:-}" = --run ] || packages+=(
  git googletest libgtest-dev libbenchmark-dev
  # tests: a display, screenshots, clicks
  xvfb x11-utils xdotool imagemagick
  # tools that make fixtures and the peers the benchmarks measure against
  zip unzip jlha-utils lhasa gcab cabextract 7zip arj xz-utils bzip2 gzip ncompress
  libarchive-tools unar
  # fuzzing campaigns (scripts/fuzz.sh): libFuzzer and the sanitizers' runtimes
  clang libclang-rt-14-dev
  # the fastest peers of the library benchmark
  pigz lbzip2 time
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
