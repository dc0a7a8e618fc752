// -lh3- (LHa 2.x, static Huffman): LZ77 over an 8 KB window coded in blocks; each block
// sends its literal/length code as 4-bit lengths, and its code of the distance's upper 7
// bits as 4-bit lengths or not at all (then a fixed code is used).
#pragma once

#include <string>

#include "lha_bit_reader.h"
#include "lha_window.h"

namespace lha {

/// The fixed code of -lh3-'s distance classes: its length for each class 0..127.
int Lh3FixedClassLength(int cls);

/// Decodes until `out` holds its declared size. False with `error` set on corrupt input.
bool DecodeLh3(BitReader& in, Window& out, std::string& error);

}  // namespace lha
