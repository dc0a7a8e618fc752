// Our bzip2 block decoder straight on raw bits, without a stream around them: the first byte
// gives the level (its value / 8 % 9 + 1) and where the block starts in the first data byte
// (its value % 8), the second how many bits of the last byte are not the block's (% 8), the
// rest is the block, magic and CRC first.
#include <cstddef>
#include <cstdint>

#include "libraries/engine/bzip2_block.h"
#include "reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int shift = data[0] % 8, level = data[0] / 8 % 9 + 1;
  const std::uint64_t bits = (size - 2) * 8;
  const std::uint64_t unused = static_cast<std::uint64_t>(shift) + data[1] % 8;
  if (bits <= unused) return 0;
  static engine::Bzip2BlockDecoder decoder;  // one per thread, kept from block to block
  fuzz::Drain drain;
  decoder.Decode(data + 2, size - 2, shift, bits - unused, level,
                 [&](const std::uint8_t* p, std::size_t n) { return drain.Take(p, n); });
  return 0;
}
