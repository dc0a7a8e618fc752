// -lh4- to -lh7-: LZ77 coded in blocks, each with its own static Huffman tables for
// literals and match lengths, distance classes, and the code lengths themselves. The four
// methods differ only in their window and the width of the distance-class count.
#pragma once

#include <string>

#include "lha_bit_reader.h"
#include "lha_window.h"

namespace lha {

/// Decodes until `out` holds its declared size. `distanceClasses` is 14 (-lh4-, -lh5-),
/// 16 (-lh6-) or 17 (-lh7-); `classBits` the width of their count (4 or 5). False with
/// `error` set on corrupt input.
bool DecodeStatic(BitReader& in, Window& out, int distanceClasses, int classBits,
                  std::string& error);

}  // namespace lha
