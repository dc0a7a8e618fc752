// Code lengths for a static Huffman code from symbol counts, no code longer than a limit,
// and the canonical codes those lengths give (the assignment the decoders expect).
#pragma once

#include <cstdint>
#include <vector>

namespace lha {

/// Lengths (0 for unused symbols) of an optimal prefix code for `counts` whose codes are
/// at most `limit` bits. With fewer than two used symbols every length is 0: the caller
/// sends such a table as a single value.
std::vector<std::uint8_t> CodeLengths(const std::vector<std::uint32_t>& counts, int limit);

/// The canonical codes of `lengths`: shorter codes first, equal lengths in symbol order.
std::vector<std::uint16_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths);

}  // namespace lha
