// A canonical Huffman code as the static LHA methods send it: code lengths per symbol,
// shorter codes first, equal lengths in symbol order, read most significant bit first.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lha_bit_reader.h"

namespace lha {

class Huffman {
 public:
  /// Longest code any LHA table may hold.
  static constexpr int kMaxLength = 16;

  /// `fastBits` (1..12): codes up to this long are found with one look-up.
  explicit Huffman(int fastBits);

  /// Builds the code from `n` lengths (0 = unused). False when the lengths over-fill the
  /// code space; a code that leaves room unused is accepted and its holes decode as errors.
  bool Build(const std::uint8_t* lengths, int n);
  /// Every code decodes to `symbol` and takes no bits (a table sent as a single value).
  void SetConstant(int symbol);

  /// The next symbol, or -1 for a bit pattern no code has.
  int Decode(BitReader& in) const {
    const std::uint32_t e = fast_[in.Peek(fastBits_)];
    if (e & kLengthMask) {
      in.Skip(static_cast<int>(e & kLengthMask));
      return static_cast<int>(e >> 8);
    }
    return DecodeLong(in);
  }

 private:
  static constexpr std::uint32_t kLengthMask = 0xFF;
  int DecodeLong(BitReader& in) const;

  int fastBits_;
  std::vector<std::uint32_t> fast_;  // symbol << 8 | length; 0: longer code or a hole
  std::array<std::uint32_t, kMaxLength + 1> first_{};  // first code of each length
  std::array<int, kMaxLength + 1> offset_{}, count_{};
  std::vector<std::uint16_t> symbols_;  // by code order
  int constant_ = -1;
};

}  // namespace lha
