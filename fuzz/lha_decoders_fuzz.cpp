// Each LHA decoder straight on raw bytes, without a header in the way: the first byte picks
// the method, the next three give the size to decode, the rest is the packed data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lha_decoder.h"
#include "reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::array<const char*, 13> kMethods = {"-lh0-", "-lh1-", "-lh2-", "-lh3-",
                                                       "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                                       "-lzs-", "-lz4-", "-lz5-", "-pm0-",
                                                       "-pm2-"};
  if (size < 4) return 0;
  const lha::Method* method = lha::FindMethod(kMethods[data[0] % kMethods.size()]);
  const std::uint64_t want = data[1] | data[2] << 8 | static_cast<std::uint64_t>(data[3]) << 16;
  const std::size_t packedSize = size - 4;
  // The packed data whole, as one piece.
  fuzz::Pieces input(data + 4, packedSize, 0, packedSize);
  const lha::Pull pull = [&](std::uint8_t* buf, std::size_t len) { return input.Read(buf, len); };
  fuzz::Drain drain;
  std::uint16_t crc = 0;
  std::string error;
  lha::DecodeData(*method, pull, packedSize, want,
                  [&](const std::uint8_t* p, std::size_t n) { return drain.Take(p, n); }, crc, error);
  return 0;
}
