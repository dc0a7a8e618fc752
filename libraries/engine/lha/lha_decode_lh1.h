// -lh1- (LHarc 1.x): LZ77 over a 4 KB window; literals and match lengths (3..60) in an
// adaptive Huffman code; the distance's upper 6 bits in a fixed code, its lower 6 bits as
// they are.
#pragma once

#include <cstdint>
#include <string>

#include "lha_bit_reader.h"
#include "lha_window.h"

namespace lha {

/// The fixed code of the distance's upper 6 bits: its length for each value 0..63 (3 to 8
/// bits, canonical, shorter codes for nearer distances).
int Lh1DistanceCodeLength(int upper);

/// Decodes until `out` holds its declared size. False with `error` set on corrupt input.
bool DecodeLh1(BitReader& in, Window& out, std::string& error);

}  // namespace lha
