// The adaptive Huffman code of -lh1- (LHarc 1.x): every symbol starts with weight 1 and the
// tree is kept ordered by weight as each coded symbol adds one to its own, so coder and
// decoder change the code in step. Weights are halved when the root reaches 0x8000.
#pragma once

#include <cstdint>
#include <vector>

namespace lha {

class AdaptiveHuffman {
 public:
  /// A code over the symbols 0 .. `symbols` - 1, all of weight 1.
  explicit AdaptiveHuffman(int symbols);

  /// Decodes one symbol, reading its bits through `bit` (a callable returning 0 or 1), and
  /// counts it.
  template <typename BitFn>
  int Decode(BitFn&& bit) {
    int node = son_[root_];
    while (node < nodes_) node = son_[node + bit()];
    const int symbol = node - nodes_;
    Update(symbol);
    return symbol;
  }

  /// The code of `symbol` (its bits in the low `length` bits, first bit highest), then
  /// counts it; for the encoder.
  void Encode(int symbol, std::uint32_t& code, int& length);

 private:
  void Update(int symbol);
  void Rebuild();  // halves every weight and rebuilds the tree

  int symbols_;
  int nodes_;  // 2 * symbols - 1
  int root_;
  std::vector<std::uint32_t> freq_;  // by node; nodes_ holds a sentinel
  std::vector<int> son_;             // node's first child (second is son + 1), or leaf + nodes_
  std::vector<int> parent_;          // by node, and by leaf at nodes_ + symbol
};

}  // namespace lha
