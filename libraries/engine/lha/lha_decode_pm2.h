// -pm2- (PMarc 2, the MSX packer): LZ77 over an 8 KB window with one code of up to 29
// symbols. Symbols 0-7 take a byte from a move-to-front list of all 256 values (each symbol
// a range of places, plain bits for the place within it); 8 copies 2 bytes from up to 64
// back; 9-27 copy 3 to 256 bytes, the distance as a class in a second code (up to 8 classes
// of growing width) and plain bits; 28 repeats the last byte 256 times. Every byte written,
// copied ones too, moves to the front of the list. The codes come first; the class code
// again at 1, 2 and 4 KB, as farther distances become possible; from 4 KB on, every 4 KB, a
// bit says whether a new symbol code (and class code) follows.
#pragma once

#include <cstdint>
#include <string>

#include "lha_bit_reader.h"
#include "lha_window.h"

namespace lha {

/// A range of values: `base` and `bits` plain bits on top of it.
struct Pm2Range {
  std::uint16_t base;
  std::uint8_t bits;
};

/// Symbols of the -pm2- code; the last one repeats the last byte.
constexpr int kPm2Symbols = 29;
/// Places of the move-to-front list that literal symbols 0-7 stand for.
Pm2Range Pm2Place(int symbol);
/// Lengths that copy symbols 8-27 stand for.
Pm2Range Pm2Length(int symbol);
/// Distances of the classes 0-7 (class 0 is also the width of a 2-byte copy's distance).
Pm2Range Pm2Distance(int cls);
/// The order of the move-to-front list before the first byte.
void Pm2InitialOrder(std::uint8_t (&order)[256]);
/// Distance classes in use once `position` bytes were written: 5 (up to 1 KB) to 8 (8 KB).
int Pm2Classes(std::uint64_t position);

/// Decodes until `out` holds its declared size. False with `error` set on corrupt input.
bool DecodePm2(BitReader& in, Window& out, std::string& error);

}  // namespace lha
