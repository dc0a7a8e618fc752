// Our LHA reader from memory: every member's header and data, damaged members passed over as
// the engine passes over them, and the search for an archive behind a self-extractor. The
// source hands the bytes out in pieces whose size follows the input's length, so that refills
// fall anywhere; odd lengths get a seekable source (Mac members looked at twice), even ones
// a forward-only one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lha_reader.h"

namespace {

constexpr std::uint64_t kMaxBytes = 64 << 20;  // a small bomb costs a moment, not minutes
volatile std::uint8_t checksum;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t piece = 1 + size % 4099;
  std::size_t pos = std::min(lha::FindFirstHeader(data, size), size);
  const std::size_t start = pos;
  lha::SeekFn seek;
  if (size % 2 == 1) {
    seek = [&](std::uint64_t at) {
      if (at > size - start) return false;
      pos = start + static_cast<std::size_t>(at);
      return true;
    };
  }
  lha::Reader reader(
      [&](void* buf, std::size_t len) {
        const std::size_t n = std::min({len, piece, size - pos});
        if (n > 0) std::memcpy(buf, data + pos, n);
        pos += n;
        return n;
      },
      seek);
  std::uint64_t total = 0;
  for (unsigned index = 0;; ++index) {
    lha::Header h;
    std::string error;
    const lha::Status s = reader.Next(h, error);
    if (s != lha::Status::Ok) break;
    if (index % 3 == 1) continue;  // passed over, as listing does
    const auto sink = [&](const std::uint8_t* p, std::size_t n) {
      // Every byte read, so that a sanitizer sees a block reaching past the decoder's window.
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
      checksum = sum;
      total += n;
      return total <= kMaxBytes;
    };
    const lha::Status e = index % 3 == 2 ? reader.CopyData(sink, error) : reader.Extract(sink, error);
    if (total > kMaxBytes || e == lha::Status::Truncated) break;
  }
  return 0;
}
