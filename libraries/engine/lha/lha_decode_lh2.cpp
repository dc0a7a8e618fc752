/*
 * Decodes -lh2- with two adaptive codes, one for literals and lengths and one for distance
 * classes, each fed the input one bit at a time.
 */
#include "lha_decode_lh2.h"

#include "lha_adaptive_huffman.h"
#include "lha_decode_steps.h"
#include "lha_distance_tree.h"

namespace lha {

bool DecodeLh2(BitReader& in, Window& out, std::string& error) {
  AdaptiveHuffman symbols(kLh23Symbols);
  DistanceTree classes;
  auto bit = [&in] { return static_cast<int>(in.Get(1)); };
  while (out.Room()) {
    int c = symbols.Decode(bit);
    // Symbol 285 adds 8 more bits, so the length c - 253 runs from 32 to 287.
    if (c == kLh23Symbols - 1) c += static_cast<int>(in.Get(8));
    if (c < 256) {
      out.Literal(static_cast<std::uint8_t>(c));
    } else {
      classes.Grow(out.Produced());
      const int cls = classes.Decode(bit);
      const std::size_t distance = (static_cast<std::size_t>(cls) << 6 | in.Get(6)) + 1;
      // Symbol 256 gives length 3.
      if (!CopyMatch(out, distance, static_cast<std::size_t>(c - 253), error)) return false;
    }
    if (in.Overrun()) return Fail(error, "truncated data");
  }
  return true;
}

}  // namespace lha
