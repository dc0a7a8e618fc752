/*
 * Decodes -lh3- block by block. Each block header gives its symbol count and the literal/length
 * code, then either a sent class code or the fixed one from Lh3FixedClassLength. The symbols then
 * decode as in -lh2-.
 */
#include "lha_decode_lh3.h"

#include <array>

#include "lha_decode_lh2.h"
#include "lha_decode_steps.h"
#include "lha_huffman.h"

namespace lha {

namespace {

// The classes are the distance's upper 7 bits, so there are 128 of them.
constexpr int kClasses = 128;
constexpr int kLengthBits = 4;
constexpr int kSymbolBits = 9;
constexpr int kClassBits = 7;

// Reads `n` code lengths, each sent as 4 bits (plus `bias`), a length of 0 (with `bias` 1)
// only when a flag bit says the symbol is used. Three first lengths of 1 cannot be a code:
// they announce a table of one value, which follows in `valueBits` bits.
bool ReadLengths(BitReader& in, int n, bool flagged, int valueBits, std::uint8_t* lengths,
                 Huffman& code, std::string& error) {
  for (int i = 0; i < n; ++i) {
    if (flagged) {
      lengths[i] = in.Get(1) ? static_cast<std::uint8_t>(in.Get(kLengthBits) + 1) : 0;
    } else {
      lengths[i] = static_cast<std::uint8_t>(in.Get(kLengthBits));
    }
    // In flagged mode a length of 1 is a set flag followed by the value 0; in either mode, three
    // 1s in a row announce a single-value table.
    if (i == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1) {
      const int value = static_cast<int>(in.Get(valueBits));
      if (value >= n) return Fail(error, "corrupt data: bad single-value table");
      code.SetConstant(value);
      return true;
    }
  }
  // Returns true when Build succeeds; otherwise Fail sets the error and returns false.
  return code.Build(lengths, n) || Fail(error, "corrupt data: bad Huffman table");
}

}  // namespace

int Lh3FixedClassLength(int cls) {
  // Class 0 gets 2 bits, classes 1-2 get 4, and so on up to 9 bits for classes 78-127; together
  // they fill the code space exactly (1/4 + 2/16 + ... + 50/512 = 1).
  return cls < 1 ? 2 : cls < 3 ? 4 : cls < 6 ? 5 : cls < 13 ? 6 : cls < 31 ? 7 : cls < 78 ? 8 : 9;
}

bool DecodeLh3(BitReader& in, Window& out, std::string& error) {
  std::array<std::uint8_t, kLh23Symbols> symbolLengths{};
  std::array<std::uint8_t, kClasses> classLengths{};
  std::array<std::uint8_t, kClasses> fixedLengths{};
  for (int i = 0; i < kClasses; ++i) fixedLengths[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Lh3FixedClassLength(i));
  Huffman symbols(12), classes(8);
  std::uint32_t blockLeft = 0;
  while (out.Room()) {
    if (blockLeft == 0) {
      blockLeft = in.Get(16);
      if (blockLeft == 0) blockLeft = 65536;  // the 16-bit count wraps
      if (!ReadLengths(in, kLh23Symbols, true, kSymbolBits, symbolLengths.data(), symbols, error)) return false;
      if (in.Get(1)) {
        if (!ReadLengths(in, kClasses, false, kClassBits, classLengths.data(), classes, error)) return false;
      } else {
        // The fixed code is rebuilt for every such block, since an earlier block may have left a
        // sent code in classes.
        classes.Build(fixedLengths.data(), kClasses);
      }
      if (in.Overrun()) return Fail(error, "truncated data");
    }
    // The block count covers every symbol, literals included.
    --blockLeft;
    int c = symbols.Decode(in);
    if (c < 0) return Fail(error, "corrupt data: invalid code");
    if (c == kLh23Symbols - 1) c += static_cast<int>(in.Get(8));
    if (c < 256) {
      out.Literal(static_cast<std::uint8_t>(c));
      continue;
    }
    const int cls = classes.Decode(in);
    if (cls < 0) return Fail(error, "corrupt data: invalid distance code");
    // Class 127 with lower bits 63 gives 127*64 + 63 + 1 = 8192.
    const std::size_t distance = (static_cast<std::size_t>(cls) << 6 | in.Get(6)) + 1;
    if (!CopyMatch(out, distance, static_cast<std::size_t>(c - 253), error)) return false;
  }
  // Overrun is checked after each block's tables and once here, not after each symbol.
  return !in.Overrun() || Fail(error, "truncated data");
}

}  // namespace lha
