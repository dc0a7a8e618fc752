#include "lha_decode_pm2.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lha_decode_steps.h"
#include "lha_huffman.h"

namespace lha {

namespace {

constexpr int kRepeat = kPm2Symbols - 1;
constexpr int kLiterals = 8;
constexpr int kPair = 8;  // copies 2 bytes, its distance in class 0's width
constexpr std::size_t kRepeatLength = 256;
constexpr std::uint64_t kFirstBlock = 4096;

constexpr std::array<Pm2Range, 8> kPlaces{{{0, 3}, {8, 3}, {16, 4}, {32, 5}, {64, 5}, {96, 5}, {128, 6}, {192, 6}}};
constexpr std::array<Pm2Range, 5> kLongLengths{{{17, 3}, {25, 3}, {33, 5}, {65, 6}, {129, 7}}};
constexpr std::array<Pm2Range, 8> kDistances{
    {{1, 6}, {65, 6}, {129, 7}, {257, 8}, {513, 9}, {1025, 10}, {2049, 11}, {4097, 12}}};

// The list of byte values, most recently written first.
class MoveToFront {
 public:
  MoveToFront() { Pm2InitialOrder(order_); }
  std::uint8_t Take(int place) {
    const std::uint8_t b = order_[place];
    std::memmove(order_ + 1, order_, static_cast<std::size_t>(place));
    order_[0] = b;
    return b;
  }
  void Touch(std::uint8_t b) {
    if (order_[0] != b) Take(static_cast<int>(std::find(order_, order_ + 256, b) - order_));
  }

 private:
  std::uint8_t order_[256];
};

// The symbol code: 5 bits count, 3 bits shortest length (0: one symbol, count - 1, and no
// bits per symbol), 3 bits width, then each symbol's length as that many bits (0: unused,
// else shortest + value - 1). `distances` tells whether the class code follows it.
bool ReadSymbolCode(BitReader& in, Huffman& code, bool& distances, std::string& error) {
  const int count = static_cast<int>(in.Get(5));
  const int shortest = static_cast<int>(in.Get(3));
  // Copies of 3 or more need the class code; a code of the repeat symbol alone does not.
  distances = count > kPair + 1 && !(count == kPm2Symbols && shortest == 0);
  if (shortest == 0) {
    if (count == 0 || count > kPm2Symbols) return Fail(error, "corrupt data: bad single-symbol code");
    code.SetConstant(count - 1);
    return true;
  }
  const int width = static_cast<int>(in.Get(3));
  std::array<std::uint8_t, 32> lengths{};
  for (int i = 0; i < count; ++i) {
    const int v = static_cast<int>(in.Get(width));
    const int length = v == 0 ? 0 : shortest + v - 1;
    if (length > Huffman::kMaxLength) return Fail(error, "corrupt data: code too long");
    lengths[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length);
  }
  if (!code.Build(lengths.data(), count)) return Fail(error, "corrupt data: bad Huffman table");
  return true;
}

// The class code: 3 bits of length for each of `classes` classes; one class alone takes no
// bits.
bool ReadClassCode(BitReader& in, int classes, Huffman& code, std::string& error) {
  std::array<std::uint8_t, 8> lengths{};
  int used = 0, last = 0;
  for (int i = 0; i < classes; ++i) {
    lengths[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(in.Get(3));
    if (lengths[static_cast<std::size_t>(i)] != 0) ++used, last = i;
  }
  if (used == 1) {
    code.SetConstant(last);
    return true;
  }
  if (!code.Build(lengths.data(), classes)) return Fail(error, "corrupt data: bad distance table");
  return true;
}

}  // namespace

Pm2Range Pm2Place(int symbol) { return kPlaces[static_cast<std::size_t>(symbol)]; }

Pm2Range Pm2Length(int symbol) {
  if (symbol < 23) return {static_cast<std::uint16_t>(symbol - 6), 0};
  return kLongLengths[static_cast<std::size_t>(symbol - 23)];
}

Pm2Range Pm2Distance(int cls) { return kDistances[static_cast<std::size_t>(cls)]; }

void Pm2InitialOrder(std::uint8_t (&order)[256]) {
  // Printable ASCII first, then control codes, then the upper half, CP932's katakana
  // (0xA0-0xDF) before its lead bytes.
  int i = 0;
  for (int b = 0x20; b < 0x80; ++b) order[i++] = static_cast<std::uint8_t>(b);
  for (int b = 0x00; b < 0x20; ++b) order[i++] = static_cast<std::uint8_t>(b);
  for (int b = 0xA0; b < 0xE0; ++b) order[i++] = static_cast<std::uint8_t>(b);
  for (int b = 0x80; b < 0xA0; ++b) order[i++] = static_cast<std::uint8_t>(b);
  for (int b = 0xE0; b < 0x100; ++b) order[i++] = static_cast<std::uint8_t>(b);
}

int Pm2Classes(std::uint64_t position) {
  return position < 1024 ? 5 : position < 2048 ? 6 : position < 4096 ? 7 : 8;
}

bool DecodePm2(BitReader& in, Window& out, std::string& error) {
  MoveToFront recent;
  Huffman symbols(12), classesCode(7);
  bool distances = false;
  if (!out.Room()) return true;  // an empty member has no codes either
  in.Get(1);  // the first block's "new codes" bit: they always follow
  if (!ReadSymbolCode(in, symbols, distances, error)) return false;
  int classes = Pm2Classes(0);
  if (distances && !ReadClassCode(in, classes, classesCode, error)) return false;
  std::uint64_t next = 1024;  // where codes may change next
  while (out.Room()) {
    const std::uint64_t position = out.Produced();
    if (position >= next) {
      bool newSymbols = false;
      if (next >= kFirstBlock && in.Get(1)) {
        newSymbols = true;
        if (!ReadSymbolCode(in, symbols, distances, error)) return false;
      }
      const int reach = Pm2Classes(next);
      if (distances && (newSymbols || reach != classes) &&
          !ReadClassCode(in, reach, classesCode, error)) {
        return false;
      }
      classes = reach;
      next = next < kFirstBlock ? next * 2 : next + kFirstBlock;
    }
    const int c = symbols.Decode(in);
    if (c < 0 || c >= kPm2Symbols) return Fail(error, "corrupt data: invalid code");
    if (c < kLiterals) {
      const Pm2Range r = kPlaces[static_cast<std::size_t>(c)];
      out.Literal(recent.Take(r.base + static_cast<int>(in.Get(r.bits))));
    } else if (c == kRepeat) {
      // The last byte is already first in the list.
      out.Copy(1, kRepeatLength);
    } else {
      const Pm2Range lengthRange = Pm2Length(c);
      const std::size_t length = lengthRange.base + in.Get(lengthRange.bits);
      std::size_t distance;
      if (c == kPair) {
        distance = kDistances[0].base + in.Get(kDistances[0].bits);
      } else {
        const int cls = distances ? classesCode.Decode(in) : -1;
        if (cls < 0) return Fail(error, "corrupt data: invalid distance code");
        const Pm2Range d = kDistances[static_cast<std::size_t>(cls)];
        distance = d.base + in.Get(d.bits);
      }
      const std::uint64_t before = out.Produced();
      if (!CopyMatch(out, distance, length, error)) return false;
      for (std::size_t k = static_cast<std::size_t>(out.Produced() - before); k > 0; --k) recent.Touch(out.Back(k));
    }
    if (in.Overrun()) return Fail(error, "truncated data");
  }
  return true;
}

}  // namespace lha
