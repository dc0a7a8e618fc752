// -lh2- (LHa 2.x, dynamic Huffman): LZ77 over an 8 KB window; literals and lengths (3-31,
// or 32 and more through one symbol and 8 more bits) in an adaptive Huffman code, the
// distance's upper 7 bits in an adaptive code that grows with the window (see
// DistanceTree), its lower 6 bits as they are.
#pragma once

#include <string>

#include "lha_bit_reader.h"
#include "lha_window.h"

namespace lha {

/// Symbols of -lh2- and -lh3-: 256 literals, lengths 3 to 31, and one for longer lengths.
constexpr int kLh23Symbols = 286;

/// Decodes until `out` holds its declared size. False with `error` set on corrupt input.
bool DecodeLh2(BitReader& in, Window& out, std::string& error);

}  // namespace lha
