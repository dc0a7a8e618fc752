// The parallel bzip2 decoder on streams made by libbz2 itself (the reference encoder) in
// memory: many blocks, several streams, stray magics inside blocks, damage and stops.
#include "bzip2_parallel.h"

#include "test_support.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::DecodeStatus;

// Text-like data of `size` bytes drawn from the byte values in `alphabet`. With `runs`,
// some long runs of one byte exercise bzip2's run-length step; without, no byte follows
// itself, so that step adds no byte values of its own (run lengths) to the block.
Bytes Data(std::size_t size, const Bytes& alphabet, unsigned seed, bool runs = true) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    // Words repeat, so the data compresses like text.
    const std::size_t len = 1 + rng() % 12;
    const std::size_t first = rng() % alphabet.size();
    const bool run = runs && rng() % 50 == 0;
    for (std::size_t i = 0; i < (run ? 300 : len) && out.size() < size; ++i) {
      std::uint8_t c = alphabet[run ? first : (first + i * 7) % alphabet.size()];
      if (!runs && !out.empty() && out.back() == c) c = alphabet[(first + i * 7 + 1) % alphabet.size()];
      out.push_back(c);
    }
  }
  return out;
}

Bytes Letters() {
  Bytes a;
  for (int c = 'a'; c <= 'z'; ++c) a.push_back(static_cast<std::uint8_t>(c));
  a.push_back(' ');
  a.push_back('\n');
  return a;
}

// The byte values whose presence makes a block's table of used bytes spell `magic`: the
// 16-bit map of byte ranges says ranges 1-3 are used, and their three 16-bit maps follow it
// in the block header, bit for bit the 48 bits of the magic.
Bytes AlphabetSpelling(std::uint64_t magic) {
  Bytes a;
  for (int r = 0; r < 3; ++r) {
    const unsigned word = static_cast<unsigned>(magic >> (32 - 16 * r)) & 0xFFFF;
    for (int j = 0; j < 16; ++j)
      if (word & (0x8000u >> j)) a.push_back(static_cast<std::uint8_t>(16 * (r + 1) + j));
  }
  return a;
}

Bytes Compress(const Bytes& data, int blockSize100k) {
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 50 + 1024);
  Bytes out(size);
  char none = 0;  // libbz2 refuses a null source even when it is empty
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                          data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                          static_cast<unsigned>(data.size()), blockSize100k, 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(size);
  return out;
}

struct Decoded {
  DecodeStatus status;
  Bytes data;
  std::string error;
};

// Decodes `in` pulled `chunk` bytes at a time; the push stops after `stopAfter` bytes.
Decoded Decode(const Bytes& in, unsigned threads, std::size_t chunk = 100000,
               std::size_t stopAfter = SIZE_MAX) {
  std::size_t pos = 0;
  Decoded d;
  d.status = engine::DecodeBzip2(
      [&](std::uint8_t* buf, std::size_t len) -> long {
        const std::size_t n = std::min({len, chunk, in.size() - pos});
        if (n > 0) std::memcpy(buf, in.data() + pos, n);  // an empty input has no data()
        pos += n;
        return static_cast<long>(n);
      },
      [&](const std::uint8_t* p, std::size_t n) {
        d.data.insert(d.data.end(), p, p + n);
        return d.data.size() < stopAfter;
      },
      threads, d.error);
  return d;
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(Bzip2Parallel, DecodesWhatLibbz2WroteWithAnyThreadCount) {
  const Bytes text = Data(1'100'000, Letters(), 1);
  const Bytes blockMagicInside = Data(450'000, AlphabetSpelling(0x314159265359), 2, false);
  const Bytes endMagicInside = Data(450'000, AlphabetSpelling(0x177245385090), 3, false);
  const Bytes a = Compress(text, 1), b = Compress(Data(5000, Letters(), 4), 9);
  Bytes twoStreams = a;  // as pbzip2 and lbzip2 write: streams one after another
  twoStreams.insert(twoStreams.end(), b.begin(), b.end());
  Bytes twoExpected = text;
  const Bytes small = Data(5000, Letters(), 4);
  twoExpected.insert(twoExpected.end(), small.begin(), small.end());
  Bytes garbage = b;  // bzip2 ignores what follows the last stream; so do we
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 131));

  struct Case {
    const char* what;
    Bytes input, expected;
  } cases[] = {
      {"eleven 100 KB blocks", a, text},
      {"one 900 KB block", Compress(text, 9), text},
      {"two streams", twoStreams, twoExpected},
      {"an empty stream", Compress({}, 9), {}},
      {"a block magic in every block's header", Compress(blockMagicInside, 1), blockMagicInside},
      {"an end magic in every block's header", Compress(endMagicInside, 1), endMagicInside},
      {"garbage after the last stream", garbage, small},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 2u, 5u}) {
      for (std::size_t chunk : {std::size_t{100000}, std::size_t{4099}}) {
        SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads) + ", chunk " +
                     std::to_string(chunk));
        const Decoded d = Decode(c.input, threads, chunk);
        EXPECT_EQ(d.status, DecodeStatus::Ok) << d.error;
        EXPECT_TRUE(d.data == c.expected) << d.data.size() << " bytes, expected " << c.expected.size();
      }
    }
  }
}

// The lines tests/fixtures/bzip2 holds, as make_fixtures.sh writes them.
Bytes Lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const int v = static_cast<int>(static_cast<long>(i) * i % 1009);
    out += std::to_string(v) + ' ';
    for (int k = 0; k < v % 7; ++k) out += "ab";
    out += std::string(static_cast<std::size_t>(v % 11), 'x') + '\n';
  }
  return Bytes(out.begin(), out.end());
}

Bytes Fixture(const std::string& name) {
  const std::string s = engine_test::ReadFile(engine_test::SourcePath("tests/fixtures/bzip2/" + name));
  return Bytes(s.begin(), s.end());
}

TEST(Bzip2Parallel, DecodesWhatBzip2AndLbzip2WroteInSeveralBlocks) {
  const Bytes small = Lines(20000), large = Lines(120000);
  const Bytes bzip2Small = Fixture("lines20000.bzip2-1.bz2"), lbzip2Small = Fixture("lines20000.lbzip2-1.bz2");
  Bytes twoStreams = bzip2Small;  // one tool's stream after the other's
  twoStreams.insert(twoStreams.end(), lbzip2Small.begin(), lbzip2Small.end());
  Bytes twice = small;
  twice.insert(twice.end(), small.begin(), small.end());
  const struct Case {
    const char* what;
    Bytes input, expected;
  } cases[] = {
      {"bzip2 -1", bzip2Small, small},
      {"lbzip2 -1", lbzip2Small, small},
      {"bzip2 -9", Fixture("lines120000.bzip2-9.bz2"), large},
      {"lbzip2 -9", Fixture("lines120000.lbzip2-9.bz2"), large},
      {"bzip2 -1 and lbzip2 -1 streams", twoStreams, twice},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      ASSERT_GT(c.input.size(), 10000u);
      const Decoded d = Decode(c.input, threads);
      EXPECT_EQ(d.status, DecodeStatus::Ok) << d.error;
      EXPECT_TRUE(d.data == c.expected) << d.data.size() << " bytes, expected " << c.expected.size();
    }
  }
}

TEST(Bzip2Parallel, DamageEndsWithAnErrorAfterTheBlocksBeforeIt) {
  const Bytes text = Data(1'100'000, Letters(), 5);
  const Bytes packed = Compress(text, 1);
  // Cut anywhere: whole blocks before the cut come out, nothing of the cut one.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{20}, packed.size() / 3,
                          packed.size() / 2 + 17, packed.size() - 5, packed.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Decoded d = Decode(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut)), 2);
    EXPECT_EQ(d.status, DecodeStatus::Truncated) << d.error;
    EXPECT_TRUE(IsPrefix(d.data, text));
    EXPECT_LT(d.data.size(), text.size());
  }
  // A changed byte in a middle block: the blocks before it, then an error; never wrong data.
  for (std::size_t at : {packed.size() * 4 / 11, packed.size() * 4 / 11 + 1001}) {
    Bytes bad = packed;
    bad[at] ^= 0x10;
    const Decoded d = Decode(bad, 2);
    EXPECT_EQ(d.status, DecodeStatus::Corrupt);
    EXPECT_TRUE(IsPrefix(d.data, text));
    EXPECT_GT(d.data.size(), 0u);
    EXPECT_LT(d.data.size(), text.size() / 2);
    EXPECT_FALSE(d.error.empty());
  }
  Bytes notBzip2 = packed;
  notBzip2[2] = 'x';
  EXPECT_EQ(Decode(notBzip2, 2).status, DecodeStatus::Corrupt);
}

TEST(Bzip2Parallel, StopsWhenThePushSaysSo) {
  const Bytes text = Data(2'000'000, Letters(), 6);
  const Decoded d = Decode(Compress(text, 1), 2, 100000, 250000);
  EXPECT_EQ(d.status, DecodeStatus::Stopped);
  EXPECT_TRUE(IsPrefix(d.data, text));
  EXPECT_LT(d.data.size(), text.size());
}

}  // namespace
