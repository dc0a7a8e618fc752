/*
 * Keeps an adaptive Huffman tree over distance classes as arrays of node slots in order of falling
 * weight, with the root in slot 0. Grow adds classes by splitting the last node. Decode and Encode
 * walk the tree and then call Count, which raises weights from leaf to root through Bump. When the
 * total reaches kMaxTotal, Count calls Rebuild to halve the weights and rebuild the tree.
 */
#include "lha_distance_tree.h"

#include <limits>
#include <utility>

namespace lha {

namespace {
// The root is never bumped, and this weight keeps Bump's left scan for equal weights from stopping
// on it.
constexpr std::uint32_t kRootWeight = 0xFFFF;  // above every other node: the root never trades
constexpr std::uint32_t kMaxTotal = 0x8000;
constexpr std::uint64_t kStep = 64;
constexpr std::uint64_t kReach = 8192;
}  // namespace

DistanceTree::DistanceTree()
    : freq_(2 * kClasses, 0), child_(2 * kClasses, 0), parent_(2 * kClasses, 0), leaf_(kClasses, 0) {
  freq_[0] = 1;
  child_[0] = ~0;
}

void DistanceTree::Grow(std::uint64_t produced) {
  // Class c is added once more than 64·c bytes have been produced. At 65 bytes class 1 is added;
  // at 200 bytes classes 2 and 3. After class 127, next_ jumps to the maximum, so no class is
  // added again.
  while (produced > next_) {
    AddClass(static_cast<int>(next_ / kStep));
    next_ += kStep;
    if (next_ >= kReach) next_ = std::numeric_limits<std::uint64_t>::max();
  }
}

void DistanceTree::AddClass(int cls) {
  // The last node splits: its old content moves one down, the new class (weight 0) below it.
  const int r = last_ + 1, q = last_ + 2;
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  child_[at(r)] = child_[at(last_)];
  leaf_[at(~child_[at(r)])] = r;
  child_[at(q)] = ~cls;
  leaf_[at(cls)] = q;
  child_[at(last_)] = q;
  freq_[at(r)] = freq_[at(last_)];
  freq_[at(q)] = 0;
  if (last_ == 0) freq_[0] = kRootWeight;
  parent_[at(r)] = parent_[at(q)] = last_;
  last_ = q;
  // The new class is counted at once, so its weight starts at 1.
  Count(cls);
}

void DistanceTree::Count(int cls) {
  // Rebuild leaves the sum of the halved weights in the root. That sum becomes the new total
  // before the root is set back to kRootWeight.
  if (total_ == kMaxTotal) {
    Rebuild();
    total_ = freq_[0];
    freq_[0] = kRootWeight;
  }
  for (int q = leaf_[static_cast<std::size_t>(cls)]; q != 0;) q = Bump(q);
  ++total_;
}

int DistanceTree::Bump(int p) {
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  // Equal weights sit side by side, so walking left finds the first of them. Swapping contents
  // with it before adding one keeps the weights falling. parent_ belongs to the slot, not to its
  // content, so the links of both moved contents are remade.
  int first = p;
  while (first > 0 && freq_[at(first - 1)] == freq_[at(p)]) --first;
  if (first != p) {
    std::swap(child_[at(first)], child_[at(p)]);
    for (int n : {first, p}) {
      const int c = child_[at(n)];
      if (c >= 0) {
        parent_[at(c)] = parent_[at(c - 1)] = n;
      } else {
        leaf_[at(~c)] = n;
      }
    }
    p = first;
  }
  ++freq_[at(p)];
  return parent_[at(p)];
}

void DistanceTree::Rebuild() {
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  std::vector<std::pair<std::uint32_t, int>> leaves;  // halved weight, ~class; in node order
  for (int i = 0; i <= last_; ++i) {
    // (w + 1) / 2 keeps every weight at least 1 (1 stays 1, 3 becomes 2) and keeps the falling
    // order.
    if (child_[at(i)] < 0) leaves.emplace_back((freq_[at(i)] + 1) / 2, child_[at(i)]);
  }
  // From the last node up: each pair of placed nodes gets its parent, placed after the
  // leaves heavier than it and before those no heavier.
  int i = last_, j = static_cast<int>(leaves.size()) - 1, l = last_ - 1;
  const auto placeLeaf = [&] {
    freq_[at(i)] = leaves[at(j)].first;
    child_[at(i)] = leaves[at(j)].second;
    --i;
    --j;
  };
  while (i >= 0) {
    while (i >= l) placeLeaf();
    const std::uint32_t f = freq_[at(l)] + freq_[at(l + 1)];
    int k = 0;
    while (k <= j && f < leaves[at(k)].first) ++k;
    while (j >= k) placeLeaf();
    freq_[at(i)] = f;
    child_[at(i)] = l + 1;
    --i;
    l -= 2;
  }
  for (int n = 0; n <= last_; ++n) {
    const int c = child_[at(n)];
    if (c >= 0) {
      parent_[at(c)] = parent_[at(c - 1)] = n;
    } else {
      leaf_[at(~c)] = n;
    }
  }
}

void DistanceTree::Encode(int cls, std::uint32_t& code, int& length) {
  code = 0;
  length = 0;
  for (int n = leaf_[static_cast<std::size_t>(cls)]; n != 0; n = parent_[static_cast<std::size_t>(n)]) {
    // A node is bit 1 when it sits at its parent's child_ - 1, as Decode reads it. Bits gather
    // from the leaf upward, so a leaf reached by 1 then 0 gets code 0b10 with length 2.
    const bool one = n == child_[static_cast<std::size_t>(parent_[static_cast<std::size_t>(n)])] - 1;
    code |= static_cast<std::uint32_t>(one) << length;
    ++length;
  }
  Count(cls);
}

}  // namespace lha
