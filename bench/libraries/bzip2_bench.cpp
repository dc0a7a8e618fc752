// CPU time per megabyte of our bzip2 decoding (block scanning and our block decoder, on one
// decoding thread) against libbz2 decoding the same file as a plain stream, taken in
// alternation so that a busy machine weighs on both alike.
//   bzip2_bench FILE.bz2 [ROUNDS]
#include <bzlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bzip2_parallel.h"

namespace {

// User plus system CPU time of the whole process, so work done on any thread counts. Seconds and
// microseconds are summed separately before being combined.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Decodes from memory. The read callback hands out at most `len` bytes per call and returns 0 once
// `pos` reaches the end. The write callback only counts bytes and returns true to keep going. The
// argument 1 keeps decoding on one thread.
std::size_t Ours(const std::vector<std::uint8_t>& in) {
  std::size_t pos = 0, out = 0;
  std::string error;
  const engine::DecodeStatus s = engine::DecodeBzip2(
      [&](std::uint8_t* buf, std::size_t len) -> long {
        // `pos` never passes `in.size()`, because it only grows by `n`, which is at most
        // `in.size() - pos`. The subtraction therefore cannot wrap.
        const std::size_t n = std::min(len, in.size() - pos);
        if (n > 0) std::memcpy(buf, in.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
      },
      [&](const std::uint8_t*, std::size_t n) {
        out += n;
        return true;
      },
      1, error);
  // On failure the bytes counted so far are still returned, so `main` shows the difference as a
  // size mismatch.
  if (s != engine::DecodeStatus::Ok) std::fprintf(stderr, "ours: %s\n", error.c_str());
  return out;
}

std::size_t Libbz2(const std::vector<std::uint8_t>& in) {
  std::vector<char> buf(1 << 20);
  std::size_t out = 0, pos = 0;
  // Each pass decodes one stream of a concatenated file with a fresh `bz_stream`.
  while (pos < in.size()) {  // one stream after another
    bz_stream bz{};
    BZ2_bzDecompressInit(&bz, 0, 0);
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + pos));
    bz.avail_in = static_cast<unsigned>(in.size() - pos);
    int rc;
    do {
      bz.next_out = buf.data();
      bz.avail_out = static_cast<unsigned>(buf.size());
      rc = BZ2_bzDecompress(&bz);
      // Counted after every call, including the last one that returns `BZ_STREAM_END`.
      out += buf.size() - bz.avail_out;
    } while (rc == BZ_OK);
    // Where the next stream begins comes from the input left unread. For example, in a 100-byte
    // file whose first stream is 60 bytes, `avail_in` is 40, so `pos` becomes 60.
    pos = in.size() - bz.avail_in;
    BZ2_bzDecompressEnd(&bz);
    if (rc != BZ_STREAM_END) {
      std::fprintf(stderr, "libbz2: %d\n", rc);
      break;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.bz2 [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  double ours = 0, lib = 0;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    // Each round times ours, then libbz2, so a busy moment falls on both alike.
    double t = CpuSeconds();
    bytes = Ours(in);
    const double a = CpuSeconds() - t;
    t = CpuSeconds();
    const std::size_t check = Libbz2(in);
    const double b = CpuSeconds() - t;
    if (check != bytes) std::fprintf(stderr, "sizes differ: %zu %zu\n", bytes, check);
    std::printf("round %d: ours %.3f s, libbz2 %.3f s\n", r + 1, a, b);
    ours += a;
    lib += b;
  }
  // Megabytes decoded over all rounds, from the last round's size. For example, 50 MB out over 3
  // rounds gives 150, so the ms/MB figures are averages per round.
  const double mb = static_cast<double>(bytes) / 1e6 * rounds;
  std::printf("%.1f MB out: ours %.2f ms/MB, libbz2 %.2f ms/MB, ours/libbz2 %.3f\n",
              static_cast<double>(bytes) / 1e6, 1000 * ours / mb, 1000 * lib / mb, ours / lib);
  return 0;
}
