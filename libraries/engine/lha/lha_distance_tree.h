// The adaptive code of -lh2-'s distance classes (the upper 7 bits of a distance): it starts
// with class 0 alone and gains a class for every 64 bytes written, as farther distances
// become possible; coder and decoder change it in step. Each coded class adds one to its
// weight, the tree kept ordered by weight; weights are halved when they reach 0x8000.
#pragma once

#include <cstdint>
#include <vector>

namespace lha {

class DistanceTree {
 public:
  /// Classes reach 8 KB back: 128 of 64 bytes.
  static constexpr int kClasses = 128;

  DistanceTree();

  /// Adds the classes that `produced` bytes make possible; call before each class is coded.
  void Grow(std::uint64_t produced);

  /// Decodes one class, reading its bits through `bit` (returning 0 or 1), and counts it.
  template <typename BitFn>
  int Decode(BitFn&& bit) {
    int node = 0;
    while (child_[static_cast<std::size_t>(node)] >= 0) node = child_[static_cast<std::size_t>(node)] - bit();
    const int cls = ~child_[static_cast<std::size_t>(node)];
    Count(cls);
    return cls;
  }
  /// The code of `cls` (first bit highest in the low `length` bits), then counts it.
  void Encode(int cls, std::uint32_t& code, int& length);

 private:
  void AddClass(int cls);
  void Count(int cls);
  int Bump(int node);  // one step of the update: trade places with the first node of equal
                       // weight, add one, return the parent
  void Rebuild();      // halves the weights and builds the tree again

  // Nodes in order of falling weight, the root first. An inner node's children are
  // child_ (bit 0) and child_ - 1 (bit 1); a leaf holds ~class.
  std::vector<std::uint32_t> freq_;
  std::vector<int> child_, parent_;
  std::vector<int> leaf_;  // node of each class
  int last_ = 0;           // the last node
  std::uint32_t total_ = 0;
  std::uint64_t next_ = 64;
};

}  // namespace lha
