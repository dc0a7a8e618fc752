// Each LHA decoder straight on raw bytes, without a header in the way: the first byte picks
// the method, the next three give the size to decode, the rest is the packed data.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lha_decoder.h"

namespace {

volatile std::uint8_t checksum;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::array<const char*, 13> kMethods = {"-lh0-", "-lh1-", "-lh2-", "-lh3-",
                                                       "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                                       "-lzs-", "-lz4-", "-lz5-", "-pm0-",
                                                       "-pm2-"};
  if (size < 4) return 0;
  const lha::Method* method = lha::FindMethod(kMethods[data[0] % kMethods.size()]);
  const std::uint64_t want = data[1] | data[2] << 8 | static_cast<std::uint64_t>(data[3]) << 16;
  const std::uint8_t* packed = data + 4;
  const std::size_t packedSize = size - 4;
  std::size_t pos = 0;
  const lha::Pull pull = [&](std::uint8_t* buf, std::size_t len) {
    const std::size_t n = std::min(len, packedSize - pos);
    if (n > 0) std::memcpy(buf, packed + pos, n);
    pos += n;
    return n;
  };
  std::uint16_t crc = 0;
  std::string error;
  lha::DecodeData(*method, pull, packedSize, want, [](const std::uint8_t* p, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    checksum = sum;
    return true;
  }, crc, error);
  return 0;
}
