#include "lha_adaptive_huffman.h"

#include <algorithm>

namespace lha {

namespace {
constexpr std::uint32_t kMaxWeight = 0x8000;
}  // namespace

AdaptiveHuffman::AdaptiveHuffman(int symbols)
    : symbols_(symbols),
      nodes_(2 * symbols - 1),
      root_(2 * symbols - 2),
      freq_(static_cast<std::size_t>(nodes_) + 1),
      son_(static_cast<std::size_t>(nodes_)),
      parent_(static_cast<std::size_t>(nodes_ + symbols)) {
  // Leaves first, in symbol order; then each inner node joins the next two unjoined nodes.
  for (int i = 0; i < symbols_; ++i) {
    freq_[static_cast<std::size_t>(i)] = 1;
    son_[static_cast<std::size_t>(i)] = i + nodes_;
    parent_[static_cast<std::size_t>(i + nodes_)] = i;
  }
  for (int i = 0, j = symbols_; j <= root_; i += 2, ++j) {
    freq_[static_cast<std::size_t>(j)] = freq_[static_cast<std::size_t>(i)] + freq_[static_cast<std::size_t>(i + 1)];
    son_[static_cast<std::size_t>(j)] = i;
    parent_[static_cast<std::size_t>(i)] = parent_[static_cast<std::size_t>(i + 1)] = j;
  }
  freq_[static_cast<std::size_t>(nodes_)] = 0xFFFFFFFF;  // stops the search for a swap partner
  parent_[static_cast<std::size_t>(root_)] = 0;
}

void AdaptiveHuffman::Rebuild() {
  // Gather the leaves in tree order with their weights halved (rounded up).
  int j = 0;
  for (int i = 0; i < nodes_; ++i) {
    if (son_[static_cast<std::size_t>(i)] >= nodes_) {
      freq_[static_cast<std::size_t>(j)] = (freq_[static_cast<std::size_t>(i)] + 1) / 2;
      son_[static_cast<std::size_t>(j)] = son_[static_cast<std::size_t>(i)];
      ++j;
    }
  }
  // Join pairs again, inserting each inner node where its weight keeps the order.
  for (int i = 0, k = symbols_; k < nodes_; i += 2, ++k) {
    const std::uint32_t f = freq_[static_cast<std::size_t>(i)] + freq_[static_cast<std::size_t>(i + 1)];
    int at = k - 1;
    while (f < freq_[static_cast<std::size_t>(at)]) --at;
    ++at;
    std::copy_backward(freq_.begin() + at, freq_.begin() + k, freq_.begin() + k + 1);
    freq_[static_cast<std::size_t>(at)] = f;
    std::copy_backward(son_.begin() + at, son_.begin() + k, son_.begin() + k + 1);
    son_[static_cast<std::size_t>(at)] = i;
  }
  for (int i = 0; i < nodes_; ++i) {
    const int s = son_[static_cast<std::size_t>(i)];
    parent_[static_cast<std::size_t>(s)] = i;
    if (s < nodes_) parent_[static_cast<std::size_t>(s + 1)] = i;
  }
}

void AdaptiveHuffman::Update(int symbol) {
  if (freq_[static_cast<std::size_t>(root_)] == kMaxWeight) Rebuild();
  int c = parent_[static_cast<std::size_t>(symbol + nodes_)];
  do {
    const std::uint32_t k = ++freq_[static_cast<std::size_t>(c)];
    // Keep the weights in order: swap with the last node of the weight c had.
    int l = c + 1;
    if (k > freq_[static_cast<std::size_t>(l)]) {
      while (k > freq_[static_cast<std::size_t>(++l)]) {
      }
      --l;
      freq_[static_cast<std::size_t>(c)] = freq_[static_cast<std::size_t>(l)];
      freq_[static_cast<std::size_t>(l)] = k;
      const int i = son_[static_cast<std::size_t>(c)];
      parent_[static_cast<std::size_t>(i)] = l;
      if (i < nodes_) parent_[static_cast<std::size_t>(i + 1)] = l;
      const int j = son_[static_cast<std::size_t>(l)];
      son_[static_cast<std::size_t>(l)] = i;
      parent_[static_cast<std::size_t>(j)] = c;
      if (j < nodes_) parent_[static_cast<std::size_t>(j + 1)] = c;
      son_[static_cast<std::size_t>(c)] = j;
      c = l;
    }
    c = parent_[static_cast<std::size_t>(c)];
  } while (c != 0);
}

void AdaptiveHuffman::Encode(int symbol, std::uint32_t& code, int& length) {
  code = 0;
  length = 0;
  // Walk up from the leaf: each step's bit says which child of its parent the node is.
  std::uint64_t bits = 0;
  int k = parent_[static_cast<std::size_t>(symbol + nodes_)];
  do {
    // A node's second child sits one above the first: an odd offset from son means bit 1.
    bits >>= 1;
    if (k & 1) bits |= std::uint64_t{1} << 63;
    ++length;
    k = parent_[static_cast<std::size_t>(k)];
  } while (k != root_);
  code = static_cast<std::uint32_t>(bits >> (64 - length));
  Update(symbol);
}

}  // namespace lha
