// Our bzip2 block decoder on blocks libbz2 (the reference encoder) wrote, at every bit
// position, and on blocks written here field by field with one fault each.
#include "bzip2_block.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::Bzip2Block;
using engine::Bzip2BlockDecoder;

// The 48-bit magic that opens every block; Build writes it first.
constexpr std::uint64_t kBlockMagic = 0x314159265359;
// The 48-bit magic that ends a bzip2 stream; BlockOf looks for it to find where the single block
// ends.
constexpr std::uint64_t kEndMagic = 0x177245385090;

// Bits written most significant first, from any starting bit.
struct Bits {
  // A zero byte is appended each time count reaches a byte boundary, so bytes always holds
  // ceil(count / 8) bytes.
  Bytes bytes;
  std::uint64_t count = 0;
  void Put(std::uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (count % 8 == 0) bytes.push_back(0);
      // Bit `count` goes at mask 0x80 >> count % 8, so bit 0 is the top bit of bytes[0], the same
      // order the decoder reads.
      if (value >> i & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> count % 8);
      ++count;
    }
  }
  int At(std::uint64_t bit) const { return bytes[bit / 8] >> (7 - bit % 8) & 1; }
};

// The block of a one-block stream: from bit 32 up to the end magic.
Bits BlockOf(const Bytes& stream) {
  // The stream is turned into bits so the block can be cut out at any bit; bit 32 is just past the
  // stream's 4-byte header.
  Bits all;
  for (std::uint8_t b : stream) all.Put(b, 8);
  std::uint64_t end = 0;
  // The end magic is followed by the 32-bit stream CRC and 0 to 7 padding bits, so it starts 80 +
  // pad bits before the end; each pad from 0 to 7 is tried until the 48 bits match.
  for (int pad = 0; pad < 8 && end == 0; ++pad) {
    const std::uint64_t at = all.count - 80 - static_cast<std::uint64_t>(pad);
    std::uint64_t v = 0;
    for (int i = 0; i < 48; ++i) v = v << 1 | static_cast<std::uint64_t>(all.At(at + static_cast<std::uint64_t>(i)));
    if (v == kEndMagic) end = at;
  }
  // If end is still 0, no pad matched.
  EXPECT_NE(end, 0u) << "not a one-block stream";
  Bits block;
  for (std::uint64_t i = 32; i < end; ++i) block.Put(static_cast<std::uint64_t>(all.At(i)), 1);
  return block;
}

Bytes Compress(const Bytes& data, int level) {
  // Output room is the input, plus 2%, plus 1024 bytes, e.g. 103,024 for 100,000 input bytes.
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 50 + 1024);
  Bytes out(size);
  // `level` is libbz2's block size in units of 100,000 bytes; verbosity and work factor are 0.
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                          const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                          static_cast<unsigned>(data.size()), level, 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  // libbz2 has set size to the compressed length.
  out.resize(size);
  return out;
}

struct Result {
  Bzip2Block result;
  Bytes data;
};

// Decodes `block` placed `shift` bits into its buffer, with a few bytes of other bits after it.
Result Decode(const Bits& block, int shift, int level, std::size_t stopAfter = SIZE_MAX) {
  // The low `shift` bits of 0x5A go first, e.g. 010 for a shift of 3, so the block starts in the
  // middle of a byte after bits that are not zero.
  Bits placed;
  placed.Put(0x5A, shift);
  for (std::uint64_t i = 0; i < block.count; ++i) placed.Put(static_cast<std::uint64_t>(block.At(i)), 1);
  // Bits that are not zero follow the block, so a decoder that reads past `nbits` would see them
  // instead of zeros.
  placed.Put(0xA5C3, 16);
  Bzip2BlockDecoder decoder;
  Result r;
  // The sink keeps every piece and asks to stop once stopAfter bytes are held; the default of
  // SIZE_MAX never stops.
  r.result = decoder.Decode(placed.bytes.data(), placed.bytes.size(), shift, block.count, level,
                            [&](const std::uint8_t* p, std::size_t n) {
                              r.data.insert(r.data.end(), p, p + n);
                              return r.data.size() < stopAfter;
                            });
  return r;
}

// The same seed always gives the same bytes; `values` limits them, e.g. 40 gives bytes 0 to 39.
Bytes Random(std::size_t size, unsigned seed, unsigned values = 256) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() % values);
  return out;
}

TEST(Bzip2Block, DecodesWhatLibbz2WroteAtEveryBitPosition) {
  Bytes runs;  // runs of every length around the first run step's limits (4, 4 + 255)
  for (std::size_t len : {1, 3, 4, 5, 8, 258, 259, 260, 600, 1000})
    runs.insert(runs.end(), len, static_cast<std::uint8_t>('a' + len % 26));
  Bytes text;
  // Steps of 7 through the 20-character phrase visit each character once every 20 bytes, because 7
  // and 20 share no factor.
  for (int i = 0; i < 20000; ++i) text.push_back(static_cast<std::uint8_t>("the quick brown fox "[i * 7 % 20]));
  // 700,000 random bytes plus 2,398 bytes of runs plus a 50,000-byte run: 752,398 bytes in total,
  // kept in one level-9 block.
  Bytes mixed = Random(700'000, 3, 40);
  mixed.insert(mixed.end(), runs.begin(), runs.end());
  mixed.insert(mixed.end(), 50'000, 'z');
  const struct Case {
    const char* what;
    Bytes data;
    int level;
  } cases[] = {
      {"one byte", {'q'}, 1},
      {"one value, long run", Bytes(100'000, 7), 1},
      {"runs around the run step's limits", runs, 1},
      {"text", text, 1},
      {"every byte value, no order", Random(90'000, 1), 1},
      {"a full 900 KB block", mixed, 9},
  };
  for (const Case& c : cases) {
    // Each case is compressed by libbz2, and only the block's bits are kept.
    const Bits block = BlockOf(Compress(c.data, c.level));
    // Inputs over 100,000 bytes try only shifts 0 and 5 to save time; the smaller ones try all
    // eight.
    for (int shift = 0; shift < 8; shift += c.data.size() > 100'000 ? 5 : 1) {
      SCOPED_TRACE(std::string(c.what) + ", shift " + std::to_string(shift));
      const Result r = Decode(block, shift, c.level);
      EXPECT_EQ(r.result, Bzip2Block::Ok) << engine::Bzip2BlockText(r.result);
      EXPECT_TRUE(r.data == c.data) << r.data.size() << " bytes, expected " << c.data.size();
    }
  }
}

// 10,000 runs of 200 equal bytes make 2,000,000 bytes, which the first run step shrinks to about
// 50,000, so one block decodes to more than a piece.
TEST(Bzip2Block, StopsWhenTheSinkSaysSo) {
  Bytes data;  // runs, so that one block holds more than a piece
  for (std::uint8_t b : Random(10'000, 4)) data.insert(data.end(), 200, b);
  // With stopAfter 1, the sink stops at the first piece. The decoder sends that piece once it
  // holds more than kPiece - 256 bytes, which explains the two bounds checked below.
  const Result r = Decode(BlockOf(Compress(data, 9)), 0, 9, 1);
  EXPECT_EQ(r.result, Bzip2Block::Stopped);
  EXPECT_LE(r.data.size(), Bzip2BlockDecoder::kPiece);
  EXPECT_GT(r.data.size(), Bzip2BlockDecoder::kPiece / 2);
  EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin()));
}

// A block written field by field from `text` (no byte four times in a row, so the first run
// step leaves it alone), every field open to change before it is written.
struct BlockFields {
  // This text is 21 bytes with 6 distinct values (a, b, c, d, n, space), so alpha is 8 and each
  // code is 3 bits wide.
  std::string text = "banana bandana cabana";
  int level = 1;
  std::uint32_t crcXor = 0;
  int randomised = 0;
  std::int64_t origin = -1;     // -1: the right one
  bool noBytesUsed = false;
  int groups = 2;
  int selectors = -1;           // -1: as many as the symbols need
  int firstSelector = 0;        // the first selector's place in the move-to-front list
  int startLength = -1;         // -1: the lengths the symbols need
  int lengthStep = 0;           // +1/-1: the first length stepped up/down before it is taken
  bool allLengthOne = false;    // lengths that make no prefix code
  std::uint32_t leadingRun = 0; // a run of the first byte before the text's symbols
  int extraBits = 0;            // bits after the end-of-block symbol
  int cutBits = 0;              // bits taken off the end
};

// The same MSB-first CRC-32 the decoder computes, with the final complement applied.
std::uint32_t Crc(const std::string& s) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : s) {
    crc ^= static_cast<std::uint32_t>(c) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return ~crc;
}

Bits Build(const BlockFields& s) {
  // The transform: sorted rotations, their last bytes, the original's place.
  const std::size_t n = s.text.size();
  std::vector<std::size_t> rot(n);
  for (std::size_t i = 0; i < n; ++i) rot[i] = i;
  // The rotations are compared as whole strings, which is fine for texts of a few hundred bytes.
  std::sort(rot.begin(), rot.end(), [&](std::size_t a, std::size_t b) {
    return (s.text.substr(a) + s.text.substr(0, a)) < (s.text.substr(b) + s.text.substr(0, b));
  });
  std::string last;
  std::uint32_t origin = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Each sorted rotation contributes the byte just before it; origin is the row that holds the
    // unrotated text.
    last.push_back(s.text[(rot[i] + n - 1) % n]);
    if (rot[i] == 0) origin = static_cast<std::uint32_t>(i);
  }
  // The distinct bytes in ascending order, which is also the order the decoder fills its
  // move-to-front list from the bitmap.
  std::vector<unsigned char> used;
  for (unsigned char c : s.text)
    if (std::find(used.begin(), used.end(), c) == used.end()) used.push_back(c);
  std::sort(used.begin(), used.end());
  const int alpha = static_cast<int>(used.size()) + 2;
  // Move to front, zero runs as RUNA/RUNB digits.
  std::vector<int> syms;
  auto putRun = [&](std::uint32_t run) {
    // A run length in bijective base 2, lowest digit first: odd gives RUNA (0), even gives RUNB
    // (1), and the rest is (run - 1) / 2. For example, 5 gives RUNA then RUNB, which the decoder
    // reads back as 1 + 2 * 2 = 5.
    for (; run > 0; run = (run - 1) / 2) syms.push_back(run % 2 == 1 ? 0 : 1);
  };
  // A leading run repeats mtf[0], the smallest byte used, ahead of the text.
  putRun(s.leadingRun);
  std::vector<unsigned char> mtf = used;
  std::uint32_t zeros = 0;
  for (unsigned char c : last) {
    const int place = static_cast<int>(std::find(mtf.begin(), mtf.end(), c) - mtf.begin());
    if (place == 0) {
      ++zeros;
      continue;
    }
    putRun(zeros);
    zeros = 0;
    mtf.erase(mtf.begin() + place);
    mtf.insert(mtf.begin(), c);
    // The symbol for place p is p + 1; place 0 only ever appears inside runs.
    syms.push_back(place + 1);
  }
  putRun(zeros);
  // End of block is the last symbol, alpha - 1.
  syms.push_back(alpha - 1);

  Bits b;
  b.Put(kBlockMagic, 48);
  b.Put(Crc(s.text) ^ s.crcXor, 32);
  b.Put(static_cast<std::uint64_t>(s.randomised), 1);
  b.Put(s.origin >= 0 ? static_cast<std::uint64_t>(s.origin) : origin, 24);
  std::uint32_t ranges = 0;
  std::uint32_t maps[16] = {};
  for (unsigned char c : used) {
    // Range c / 16 and bit c % 16, each counted from the top, e.g. 'a' (97) is range 6, bit 1.
    ranges |= 0x8000u >> (c / 16);
    maps[c / 16] |= 0x8000u >> (c % 16);
  }
  if (s.noBytesUsed) ranges = 0;
  b.Put(ranges, 16);
  for (int r = 0; r < 16; ++r)
    if (ranges & (0x8000u >> r)) b.Put(maps[r], 16);
  // There is one selector for each 50 symbols, rounded up.
  const int groupsNeeded = static_cast<int>((syms.size() + 49) / 50);
  b.Put(static_cast<std::uint64_t>(s.groups), 3);
  const int selectors = s.selectors >= 0 ? s.selectors : groupsNeeded;
  b.Put(static_cast<std::uint64_t>(selectors), 15);
  // Each selector is its move-to-front place in unary (that many 1s, then a 0). A place of 2 with
  // two tables makes the decoder's j reach `groups`.
  for (int i = 0; i < selectors; ++i) {
    const int place = i == 0 ? s.firstSelector : 0;
    for (int k = 0; k < place; ++k) b.Put(1, 1);
    b.Put(0, 1);
  }
  // Every table a code of equal lengths, the shortest that holds every symbol.
  int width = 1;
  while ((1 << width) < alpha) ++width;
  // Each table holds a 5-bit start length, then one 0 bit per symbol to keep that length.
  // lengthStep first writes 10 (up one) or 11 (down one) ahead of symbol 0's bit. All lengths
  // equal width, so the canonical code of a symbol is its own value; all lengths of 1 put more
  // than two codes at length 1.
  for (int g = 0; g < s.groups; ++g) {
    b.Put(static_cast<std::uint64_t>(s.startLength >= 0 ? s.startLength : s.allLengthOne ? 1 : width), 5);
    for (int sym = 0; sym < alpha; ++sym) {
      if (sym == 0 && s.lengthStep != 0) b.Put(s.lengthStep > 0 ? 2 : 3, 2);
      b.Put(0, 1);
    }
  }
  // With equal lengths, each symbol is written as its own value in `width` bits.
  for (int sym : syms) b.Put(static_cast<std::uint64_t>(sym), width);
  b.Put(0, s.extraBits);
  Bits cut;
  // The last cutBits bits are dropped, so the decoder runs out of bits and reads zeros.
  for (std::uint64_t i = 0; i + static_cast<std::uint64_t>(s.cutBits) < b.count; ++i)
    cut.Put(static_cast<std::uint64_t>(b.At(i)), 1);
  return cut;
}

TEST(Bzip2Block, RefusesEveryKindOfDamageBeforeAnyByteGoesOut) {
  // A 400-byte text needs more than 50 symbols, and so more than one selector.
  const std::string longText = [] {
    std::string t;
    for (int i = 0; i < 400; ++i) t += static_cast<char>('a' + (i * i + i / 7) % 23);
    return t;
  }();
  const struct Case {
    const char* what;
    std::function<void(BlockFields&)> change;
    Bzip2Block expected;
  } cases[] = {
      {"nothing wrong", [](BlockFields&) {}, Bzip2Block::Ok},
      {"randomised", [](BlockFields& s) { s.randomised = 1; }, Bzip2Block::Randomised},
      {"origin past the block size", [](BlockFields& s) { s.origin = 100000; }, Bzip2Block::BadOrigin},
      {"origin past the block's bytes", [](BlockFields& s) { s.origin = 21; }, Bzip2Block::BadOrigin},
      {"no byte value used", [](BlockFields& s) { s.noBytesUsed = true; }, Bzip2Block::NoSymbols},
      {"one table", [](BlockFields& s) { s.groups = 1; }, Bzip2Block::BadTableCount},
      {"seven tables", [](BlockFields& s) { s.groups = 7; }, Bzip2Block::BadTableCount},
      {"no selector", [](BlockFields& s) { s.selectors = 0; }, Bzip2Block::BadTableCount},
      {"a selector past the tables", [](BlockFields& s) { s.firstSelector = 2; }, Bzip2Block::BadSelector},
      {"a code length of 0", [](BlockFields& s) { s.startLength = 0; }, Bzip2Block::BadCodeLength},
      {"a code length of 21", [](BlockFields& s) { s.startLength = 20; s.lengthStep = 1; }, Bzip2Block::BadCodeLength},
      {"a code length stepped to 0", [](BlockFields& s) { s.startLength = 1; s.lengthStep = -1; }, Bzip2Block::BadCodeLength},
      {"more codes than fit", [](BlockFields& s) { s.allLengthOne = true; }, Bzip2Block::BadCode},
      {"fewer selectors than groups", [&](BlockFields& s) { s.text = longText; s.selectors = 1; }, Bzip2Block::TooManyGroups},
      {"a run past the block size", [](BlockFields& s) { s.leadingRun = 100'001; }, Bzip2Block::TooLarge},
      {"runs and bytes past the block size", [](BlockFields& s) { s.leadingRun = 99'990; }, Bzip2Block::TooLarge},
      {"bits after the end symbol", [](BlockFields& s) { s.extraBits = 3; }, Bzip2Block::EndsLate},
      {"cut inside the symbols", [](BlockFields& s) { s.cutBits = 7; }, Bzip2Block::EndsEarly},
      {"cut inside the tables", [](BlockFields& s) { s.cutBits = 90; }, Bzip2Block::EndsEarly},
      {"wrong CRC", [](BlockFields& s) { s.crcXor = 1; }, Bzip2Block::BadCrc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockFields fields;
    c.change(fields);
    // A shift of 3 places every built block in the middle of a byte.
    const Result r = Decode(Build(fields), 3, fields.level);
    EXPECT_EQ(r.result, c.expected) << engine::Bzip2BlockText(r.result);
    if (c.expected == Bzip2Block::Ok) {
      EXPECT_EQ(std::string(r.data.begin(), r.data.end()), fields.text);
    } else if (c.expected != Bzip2Block::BadCrc) {
      EXPECT_TRUE(r.data.empty());
    }
  }
}

}  // namespace
