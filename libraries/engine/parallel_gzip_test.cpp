/*
 * Exercises ParallelGzip by reading its output back with zlib. Each test gives the compressor a
 * sink lambda that collects or checks what it receives, feeds generated text through Write in
 * pieces, and calls Finish before comparing. Gzip framing is inflated as one member; MSZIP framing
 * is checked block by block as each sink call arrives; a sink that fails stops the work after a
 * known number of calls.
 */
#include "parallel_gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

// One gzip member, or one raw deflate stream (`windowBits` -15).
std::string Gunzip(const std::string& gz, int windowBits = 16 + MAX_WBITS) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, windowBits), Z_OK);
  // One 64 KiB output buffer is reused each round; the loop runs while inflate returns Z_OK, so
  // anything but Z_STREAM_END at the end fails.
  std::string out(1 << 16, '\0'), all;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    all.append(out.data(), out.size() - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "data after the member";
  inflateEnd(&z);
  return all;
}

// Text-like data that compresses, with a pattern that reaches across block boundaries.
std::string Data(std::size_t size) {
  std::string s;
  s.reserve(size);
  std::uint32_t seed = 7;
  while (s.size() < size) {
    // A fixed seed makes the data identical on every run, and `seed % 1000` keeps the lines
    // repetitive enough to compress.
    seed = seed * 1103515245 + 12345;
    s += "line " + std::to_string(seed % 1000) + " of the quick brown fox\n";
  }
  // Trims the last line so the string has exactly `size` bytes.
  s.resize(size);
  return s;
}

TEST(ParallelGzip, ReadsBackWholeAcrossBlockBoundariesInPiecesOfAnySize) {
  const std::size_t block = 128 * 1024;
  // The sizes sit on either side of the 128 KiB block. With 0 bytes, Finish still submits one
  // empty last block, which ends the stream.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1,
                           5 * block + 12345}) {
    for (unsigned threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      const std::string data = Data(size);
      std::string gz;
      engine::ParallelGzip z(6, threads, [&](const void* p, std::size_t n, std::size_t) {
        gz.append(static_cast<const char*>(p), n);
        return true;
      });
      for (std::size_t at = 0; at < data.size();) {
        // Piece sizes grow as 1, 2, 4, 8… bytes (at 0, 1, 3, 7…) until `at % 70001` wraps, so
        // writes both fill blocks partway and cross block ends.
        const std::size_t n = std::min<std::size_t>(data.size() - at, 1 + at % 70001);
        ASSERT_TRUE(z.Write(data.data() + at, n));
        at += n;
      }
      ASSERT_TRUE(z.Finish());
      EXPECT_EQ(Gunzip(gz), data);
      // Within a fraction of a percent of one deflate stream over all of it.
      if (size >= block) {
        uLongf bound = compressBound(static_cast<uLong>(size));
        std::string one(bound, '\0');
        compress2(reinterpret_cast<Bytef*>(one.data()), &bound,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(size), 6);
        // `bound` now holds compress2's zlib-wrapped size; the extra 32 bytes cover the gzip
        // header, the trailer and the sync marks.
        EXPECT_LT(static_cast<double>(gz.size()), bound * 1.005 + 32);
      }
    }
  }
}

// A cabinet's MSZIP blocks: 32 KiB of data each (the last one shorter, none empty), each
// "CK" and a deflate stream that inflates alone, as a reader may take any block first.
TEST(ParallelGzip, MszipBlocksEachInflateAloneInOrder) {
  const std::size_t block = engine::ParallelGzip::kMszipBlock;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, block, 3 * block + 999}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string data = Data(size);
    std::string back;
    std::size_t blocks = 0;
    engine::ParallelGzip z(
        6, 2,
        [&](const void* p, std::size_t n, std::size_t input) {
          const std::string b(static_cast<const char*>(p), n);
          EXPECT_EQ(b.substr(0, 2), "CK");
          // Skips "CK" and inflates as raw deflate, which works only because each block has no
          // dictionary from the one before.
          const std::string plain = Gunzip(b.substr(2), -MAX_WBITS);
          EXPECT_EQ(plain.size(), input);
          // For 3 * block + 999, the fourth call must carry exactly 999 bytes of input.
          EXPECT_EQ(input, std::min(block, size - blocks * block));
          back += plain;
          ++blocks;
          return true;
        },
        engine::ParallelGzip::Framing::Mszip);
    for (std::size_t at = 0; at < data.size(); at += 10000) {
      ASSERT_TRUE(z.Write(data.data() + at, std::min<std::size_t>(10000, data.size() - at)));
    }
    ASSERT_TRUE(z.Finish());
    EXPECT_EQ(back, data);
    // Rounds up; a size of 0 gives no blocks because Finish submits no empty MSZIP block.
    EXPECT_EQ(blocks, (size + block - 1) / block);
  }
}

TEST(ParallelGzip, AFailingSinkStopsTheWork) {
  int calls = 0;
  // The header and the first block succeed; the third call fails.
  engine::ParallelGzip z(6, 2, [&](const void*, std::size_t, std::size_t) { return ++calls < 3; });
  const std::string data = Data(2 << 20);
  bool ok = true;
  for (std::size_t at = 0; ok && at < data.size(); at += 65536) ok = z.Write(data.data() + at, 65536);
  EXPECT_FALSE(ok && z.Finish());
  // After the failure, the failed flag keeps Write and Finish from reaching the sink again.
  EXPECT_EQ(calls, 3);
}

}  // namespace
