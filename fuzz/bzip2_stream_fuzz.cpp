// The bzip2 decoder that finds blocks by their magic and decodes them on several threads,
// over any bytes taken for a whole .bz2 file, against libbz2 reading the same streams one
// after another: when either decodes the file whole, both must, to the same bytes. A file
// that fails may fail at another place (the threaded decoder checks a block before its
// bytes go out, libbz2 after), but it must fail with a text.
#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "bzip2_parallel.h"
#include "reader_input.h"

namespace {

// The first kMaxBytes decoded bytes, summed up; more stops the decoder.
struct Outcome {
  static constexpr std::uint64_t kMaxBytes = 8 << 20;
  std::uint64_t total = 0;
  std::uint64_t hash = 1469598103934665603u;

  bool Take(const std::uint8_t* p, std::size_t n) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxBytes - total));
    for (std::size_t i = 0; i < take; ++i) hash = (hash ^ p[i]) * 1099511628211u;
    total += take;
    return total < kMaxBytes;
  }
  bool Full() const { return total >= kMaxBytes; }
};

bool StreamHeader(const std::uint8_t* p, std::size_t left) {
  return left >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9';
}

// libbz2 over the streams at the start of `data`, as bzip2 reads a file: what follows the
// last stream and begins no other is ignored. True when every stream decoded whole.
bool Reference(const std::uint8_t* data, std::size_t size, Outcome& out) {
  std::size_t at = 0;
  for (bool first = true;; first = false) {
    if (!StreamHeader(data + at, size - at)) return !first;
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) std::abort();
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(data + at));
    bz.avail_in = static_cast<unsigned>(size - at);
    char buf[64 << 10];
    int rc = BZ_OK;
    while (rc == BZ_OK) {
      bz.next_out = buf;
      bz.avail_out = sizeof buf;
      rc = BZ2_bzDecompress(&bz);
      const std::size_t n = sizeof buf - bz.avail_out;
      if ((rc == BZ_OK || rc == BZ_STREAM_END) &&
          !out.Take(reinterpret_cast<const std::uint8_t*>(buf), n)) {
        rc = BZ_DATA_ERROR;  // enough: Full() tells
      }
      if (rc == BZ_OK && n == 0 && bz.avail_in == 0) rc = BZ_UNEXPECTED_EOF;
    }
    at = size - bz.avail_in;
    BZ2_bzDecompressEnd(&bz);
    if (rc != BZ_STREAM_END) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Outcome ours;
  fuzz::Pieces in(data, size);
  std::string error;
  const engine::DecodeStatus status = engine::DecodeBzip2(
      [&](std::uint8_t* buf, std::size_t len) { return static_cast<long>(in.Read(buf, len)); },
      [&](const std::uint8_t* p, std::size_t n) { return ours.Take(p, n); }, 2, error);
  Outcome theirs;
  const bool whole = Reference(data, size, theirs);
  if (ours.Full() || theirs.Full()) {
    // Only the first bytes are compared: the rest was not decoded.
    if (ours.total == theirs.total && ours.hash != theirs.hash) std::abort();
    return 0;
  }
  const bool oursWhole = status == engine::DecodeStatus::Ok;
  if (oursWhole != whole || (whole && (ours.total != theirs.total || ours.hash != theirs.hash))) {
    std::fprintf(stderr, "ours: %s, %llu bytes (%s); libbz2: %s, %llu bytes\n",
                 oursWhole ? "whole" : "failed", static_cast<unsigned long long>(ours.total),
                 error.c_str(), whole ? "whole" : "failed",
                 static_cast<unsigned long long>(theirs.total));
    std::abort();
  }
  if (!oursWhole && error.empty()) std::abort();
  return 0;
}
