/*
 * Decodes -lh1- members. Each symbol of the adaptive Huffman code is either a literal or a match
 * length; a match then reads its distance as a fixed-code upper part plus six plain bits.
 * MakeUpperTable turns Lh1DistanceCodeLength into a 256-entry lookup, built once on first use, so
 * a distance prefix decodes from one 8-bit peek.
 */
#include "lha_decode_lh1.h"

#include <array>

#include "lha_adaptive_huffman.h"
#include "lha_decode_steps.h"

namespace lha {

namespace {

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 60;
// 256 literals plus the 58 lengths 3..60 give 314.
constexpr int kSymbols = 256 + kMaxMatch - kMinMatch + 1;  // 314

// For each byte that starts a distance code: the upper 6 bits it codes and the code length.
struct UpperTable {
  std::array<std::uint8_t, 256> value{};
  std::array<std::uint8_t, 256> length{};
};

UpperTable MakeUpperTable() {
  UpperTable t;
  std::uint32_t code = 0;  // canonical, left-aligned in 8 bits
  int prevLength = 0;
  for (int upper = 0; upper < 64; ++upper) {
    const int len = Lh1DistanceCodeLength(upper);
    code <<= len - prevLength;
    prevLength = len;
    // Each code fills 2^(8-len) entries: upper 0 (3 bits, code 0) fills 0-31, and upper 1 (4 bits,
    // code 2) fills 32-47; all 64 codes fill exactly 256.
    const std::uint32_t first = code << (8 - len);
    for (std::uint32_t b = first; b < first + (1u << (8 - len)); ++b) {
      t.value[b] = static_cast<std::uint8_t>(upper);
      t.length[b] = static_cast<std::uint8_t>(len);
    }
    ++code;
  }
  return t;
}

}  // namespace

int Lh1DistanceCodeLength(int upper) {
  // 1 value of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8.
  return upper < 1 ? 3 : upper < 4 ? 4 : upper < 12 ? 5 : upper < 24 ? 6 : upper < 48 ? 7 : 8;
}

bool DecodeLh1(BitReader& in, Window& out, std::string& error) {
  static const UpperTable kUpper = MakeUpperTable();
  AdaptiveHuffman symbols(kSymbols);
  auto bit = [&in] { return static_cast<int>(in.Get(1)); };
  while (out.Room()) {
    const int c = symbols.Decode(bit);
    if (c < 256) {
      out.Literal(static_cast<std::uint8_t>(c));
    } else {
      const std::uint32_t head = in.Peek(8);
      // Only the code's own length is consumed; the peeked bits after it begin the lower 6.
      in.Skip(kUpper.length[head]);
      // The +1 makes upper 0 with lower 0 a distance of 1.
      const std::size_t distance = (static_cast<std::size_t>(kUpper.value[head]) << 6 | in.Get(6)) + 1;
      const std::size_t length = static_cast<std::size_t>(c - 256 + kMinMatch);
      if (!CopyMatch(out, distance, length, error)) return false;
    }
    if (in.Overrun()) return Fail(error, "truncated data");
  }
  return true;
}

}  // namespace lha
