#include "lha_huffman.h"

#include <algorithm>

namespace lha {

Huffman::Huffman(int fastBits) : fastBits_(fastBits), fast_(std::size_t{1} << fastBits) {}

bool Huffman::Build(const std::uint8_t* lengths, int n) {
  constant_ = -1;
  std::array<int, kMaxLength + 1> count{};
  for (int i = 0; i < n; ++i) {
    if (lengths[i] > kMaxLength) return false;
    ++count[lengths[i]];
  }
  count[0] = 0;
  std::uint32_t code = 0;
  int offset = 0;
  for (int len = 1; len <= kMaxLength; ++len) {
    first_[len] = code;
    offset_[len] = offset;
    count_[len] = count[len];
    if (code + static_cast<std::uint32_t>(count[len]) > (1u << len)) return false;
    code = (code + static_cast<std::uint32_t>(count[len])) << 1;
    offset += count[len];
  }
  symbols_.assign(static_cast<std::size_t>(offset), 0);
  std::array<int, kMaxLength + 1> next = offset_;
  for (int i = 0; i < n; ++i) {
    if (lengths[i] != 0) symbols_[static_cast<std::size_t>(next[lengths[i]]++)] = static_cast<std::uint16_t>(i);
  }
  // Canonical codes fill the table from its start without gaps; only the rest (longer codes
  // and the room an incomplete code leaves) is cleared, not the whole table every block.
  std::size_t filled = 0;
  for (int len = 1; len <= fastBits_; ++len) {
    const std::size_t span = std::size_t{1} << (fastBits_ - len);
    for (int k = 0; k < count_[len]; ++k) {
      const std::uint32_t entry = static_cast<std::uint32_t>(symbols_[static_cast<std::size_t>(offset_[len] + k)]) << 8 |
                                  static_cast<std::uint32_t>(len);
      std::fill_n(fast_.begin() + static_cast<std::ptrdiff_t>(filled), span, entry);
      filled += span;
    }
  }
  std::fill(fast_.begin() + static_cast<std::ptrdiff_t>(filled), fast_.end(), 0);
  return true;
}

void Huffman::SetConstant(int symbol) {
  constant_ = symbol;
  // Every look-up answers the symbol at once; a length of zero would mean "longer code".
  std::fill(fast_.begin(), fast_.end(), 0);
}

int Huffman::DecodeLong(BitReader& in) const {
  if (constant_ >= 0) return constant_;
  const std::uint32_t bits = in.Peek(kMaxLength);
  for (int len = fastBits_ + 1; len <= kMaxLength; ++len) {
    const std::uint32_t code = bits >> (kMaxLength - len);
    if (code - first_[len] < static_cast<std::uint32_t>(count_[len])) {
      in.Skip(len);
      return symbols_[static_cast<std::size_t>(offset_[len]) + (code - first_[len])];
    }
  }
  return -1;
}

}  // namespace lha
