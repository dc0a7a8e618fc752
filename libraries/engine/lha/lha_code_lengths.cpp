/*
 * Turns symbol counts into Huffman code lengths no longer than a limit, then numbers them as
 * canonical codes. CodeLengths takes depths from HuffmanDepths, which builds the tree with two
 * sorted queues instead of a heap. When any depth is over the limit, it reshapes the number of
 * codes at each length and hands the lengths back out by falling weight. Symbols with count zero
 * keep length 0 and code 0.
 */
#include "lha_code_lengths.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace lha {

namespace {

struct Node {
  std::uint64_t weight;
  int left, right;  // children, -1 for a leaf
};

// Depth of each leaf of a Huffman tree over `weights` (two or more).
std::vector<int> HuffmanDepths(const std::vector<std::uint64_t>& weights) {
  const int n = static_cast<int>(weights.size());
  std::vector<Node> nodes;
  nodes.reserve(static_cast<std::size_t>(2 * n));
  for (std::uint64_t w : weights) nodes.push_back({w, -1, -1});
  // Two queues: leaves sorted by weight, inner nodes made in rising weight.
  std::vector<int> leaves(static_cast<std::size_t>(n));
  std::iota(leaves.begin(), leaves.end(), 0);
  // A stable sort keeps equal weights in symbol order, so the lengths do not depend on the sort's
  // tie handling.
  std::stable_sort(leaves.begin(), leaves.end(), [&](int a, int b) { return weights[a] < weights[b]; });
  std::vector<int> inner;
  std::size_t li = 0, ii = 0;
  auto take = [&]() {
    // On equal weights the leaf is taken before the inner node.
    if (li < leaves.size() && (ii >= inner.size() || nodes[static_cast<std::size_t>(leaves[li])].weight <=
                                                         nodes[static_cast<std::size_t>(inner[ii])].weight)) {
      return leaves[li++];
    }
    return inner[ii++];
  };
  // n leaves need n - 1 joins. Each new inner node weighs at least as much as the one before, so
  // `inner` stays sorted without being re-sorted.
  for (int k = 0; k < n - 1; ++k) {
    const int a = take();
    const int b = take();
    nodes.push_back({nodes[static_cast<std::size_t>(a)].weight + nodes[static_cast<std::size_t>(b)].weight, a, b});
    inner.push_back(static_cast<int>(nodes.size()) - 1);
  }
  std::vector<int> depth(nodes.size(), 0);
  // Parents have higher indices than their children, so walking down from the root (the last node,
  // depth 0) sets each depth before it is read.
  for (int i = static_cast<int>(nodes.size()) - 1; i >= n; --i) {
    const Node& node = nodes[static_cast<std::size_t>(i)];
    depth[static_cast<std::size_t>(node.left)] = depth[static_cast<std::size_t>(i)] + 1;
    depth[static_cast<std::size_t>(node.right)] = depth[static_cast<std::size_t>(i)] + 1;
  }
  depth.resize(static_cast<std::size_t>(n));
  return depth;
}

}  // namespace

std::vector<std::uint8_t> CodeLengths(const std::vector<std::uint32_t>& counts, int limit) {
  std::vector<std::uint8_t> lengths(counts.size(), 0);
  std::vector<int> used;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] != 0) used.push_back(static_cast<int>(i));
  }
  // With zero or one used symbol, every length stays 0.
  if (used.size() < 2) return lengths;
  std::vector<std::uint64_t> weights;
  for (int s : used) weights.push_back(counts[static_cast<std::size_t>(s)]);
  std::vector<int> depth = HuffmanDepths(weights);
  // Too deep: move the count of codes at each length down to the limit, then repair the
  // code space by lengthening the longest codes still short of it (the JPEG method).
  std::array<int, 64> perLength{};
  for (int d : depth) ++perLength[static_cast<std::size_t>(std::min(d, 63))];
  int maxDepth = *std::max_element(depth.begin(), depth.end());
  if (maxDepth > limit) {
    for (int i = std::min(maxDepth, 63); i > limit; --i) {
      while (perLength[static_cast<std::size_t>(i)] > 0) {
        // Each pass drops two codes at length i, adds one at i - 1, and splits one code at the
        // deepest length j below i - 1 into two at j + 1. This keeps the total and the code space.
        // For example, with limit 2 and {1:1, 2:1, 3:2}, the result is {2:4}.
        int j = i - 2;
        while (perLength[static_cast<std::size_t>(j)] == 0) --j;
        perLength[static_cast<std::size_t>(i)] -= 2;
        perLength[static_cast<std::size_t>(i - 1)] += 1;
        perLength[static_cast<std::size_t>(j + 1)] += 2;
        perLength[static_cast<std::size_t>(j)] -= 1;
      }
    }
    // Hand the lengths out again: the most frequent symbols get the shortest codes.
    std::vector<int> order(used.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weights[a] > weights[b]; });
    std::size_t k = 0;
    // The passes keep the total at used.size(), so the most frequent symbols get the shortest
    // lengths and k reaches the last symbol.
    for (int len = 1; len <= limit; ++len) {
      for (int c = 0; c < perLength[static_cast<std::size_t>(len)]; ++c) depth[static_cast<std::size_t>(order[k++])] = len;
    }
  }
  for (std::size_t i = 0; i < used.size(); ++i) {
    lengths[static_cast<std::size_t>(used[i])] = static_cast<std::uint8_t>(depth[i]);
  }
  return lengths;
}

std::vector<std::uint16_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths) {
  std::array<int, 33> count{};
  for (std::uint8_t l : lengths) ++count[l];
  // Unused symbols must not shift the first code of length 1.
  count[0] = 0;
  std::array<std::uint32_t, 33> next{};
  std::uint32_t code = 0;
  for (int len = 1; len <= 32; ++len) {
    // Each length's first code is the previous first code plus that length's count, doubled. For
    // lengths {2,1,3,3}, this gives codes 10, 0, 110, 111.
    code = (code + static_cast<std::uint32_t>(count[static_cast<std::size_t>(len - 1)])) << 1;
    next[static_cast<std::size_t>(len)] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = static_cast<std::uint16_t>(next[lengths[i]]++);
  }
  return codes;
}

}  // namespace lha
