// Our ARJ reader from memory: the main header, then every member's header and data, with
// damaged members passed over as the engine passes over them. The source hands the bytes out
// in pieces whose size follows the input's length, so that refills fall anywhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "arj_reader.h"

namespace {

constexpr std::uint64_t kMaxBytes = 64 << 20;  // a small bomb costs a moment, not minutes
volatile std::uint8_t checksum;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t piece = 1 + size % 4099;
  std::size_t pos = 0;
  arj::Reader reader([&](void* buf, std::size_t len) {
    const std::size_t n = std::min({len, piece, size - pos});
    if (n > 0) std::memcpy(buf, data + pos, n);
    pos += n;
    return n;
  });
  std::string error;
  if (!reader.Open(error)) return 0;
  std::uint64_t total = 0;
  for (unsigned index = 0;; ++index) {
    arj::Header h;
    bool end = false;
    if (!reader.Next(h, end, error) || end) break;
    arj::ModifiedTime(h);
    if (index % 2 == 1) {
      // Every other member only passed over, as listing does.
      if (!reader.Skip(error)) break;
      continue;
    }
    reader.Extract([&](const std::uint8_t* p, std::size_t n) {
      // Every byte read, so that a sanitizer sees a block reaching past the decoder's window.
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
      checksum = sum;
      total += n;
      return total <= kMaxBytes;
    }, error);
    if (total > kMaxBytes) break;
  }
  return 0;
}
