// xz files decoded block by block, against the stream decoder on the same bytes: files made
// by liblzma's encoders (the reference) with several blocks and streams, and damaged copies.
// Whichever way a file goes, the bytes, status and text must be the stream decoder's.
#include "xz_blocks.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::DecodeStatus;

// Builds `size` bytes of repeatable text from `seed`, so each test rebuilds the same input. Most
// of it is a few repeated words, so it compresses well, with a stray byte now and then.
Bytes Text(std::size_t size, unsigned seed) {
  Bytes out;
  std::uint32_t x = seed;
  const char* words[] = {"pukonpa ", "block ", "index ", "stream ", "\n", "check "};
  while (out.size() < size) {
    // This linear congruential step wraps modulo 2^32 in the uint32_t. The word is chosen from
    // bits 16 and up, because the low bits of such a generator repeat with short periods.
    x = x * 1103515245 + 12345;
    for (const char* p = words[(x >> 16) % 6]; *p && out.size() < size; ++p) out.push_back(static_cast<std::uint8_t>(*p));
    // About one step in 89 adds bits 8 to 15 of `x` as a raw byte, so the text also holds bytes
    // from outside the word list.
    if (x % 89 == 0) out.push_back(static_cast<std::uint8_t>(x >> 8));
  }
  return out;
}

// As xz -T writes: blocks of `blockSize` with both sizes in their headers.
Bytes XzBlocks(const Bytes& data, std::uint64_t blockSize, lzma_check check = LZMA_CHECK_CRC64,
               bool x86 = false) {
  // Preset 1 keeps encoding fast. The filter chain is either x86 then LZMA2, or, starting one
  // entry later, LZMA2 alone, each ended by the LZMA_VLI_UNKNOWN entry.
  lzma_options_lzma lz{};
  lzma_lzma_preset(&lz, 1);
  lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_mt mt{};
  // The multithreaded encoder is used even with one thread, because it is the one that cuts blocks
  // of `block_size` and writes their sizes in the headers.
  mt.threads = 1;
  mt.block_size = blockSize;
  mt.check = check;
  mt.filters = x86 ? filters : filters + 1;
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder_mt(&s, &mt), LZMA_OK);
  // The bound covers the data; the 4096 extra leave room for the headers and index records of many
  // blocks, since a single LZMA_FINISH call must end the stream.
  Bytes out(lzma_stream_buffer_bound(data.size()) + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

// As xz without threads writes when flushed: blocks whose headers hold no sizes.
Bytes XzFlushedBlocks(const Bytes& data, std::size_t every) {
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_easy_encoder(&s, 1, LZMA_CHECK_CRC64), LZMA_OK);
  Bytes out(lzma_stream_buffer_bound(data.size()) + 4096);
  s.next_out = out.data();
  s.avail_out = out.size();
  // Each LZMA_FULL_FLUSH ends the current block, so a new block starts every `every` input bytes.
  // For example, 700 000 bytes every 100 000 gives seven blocks.
  for (std::size_t at = 0; at < data.size(); at += every) {
    s.next_in = data.data() + at;
    s.avail_in = std::min(every, data.size() - at);
    // lzma_code answers LZMA_OK while the flush still has output to write, and something else once
    // the block is closed.
    while (lzma_code(&s, LZMA_FULL_FLUSH) == LZMA_OK) {
    }
  }
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The defaulted == compares status, text and bytes together, so a single EXPECT_EQ checks all
// three.
struct Decoded {
  DecodeStatus status = DecodeStatus::Ok;
  std::string error;
  Bytes out;
  bool operator==(const Decoded&) const = default;
};

// Prints only the byte count, so a failed comparison of hundreds of kilobytes stays readable.
std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  return os << "status " << static_cast<int>(d.status) << " '" << d.error << "' " << d.out.size() << " bytes";
}

// Reads from memory; a read that would take byte `failAt` fails.
engine::ReadAt Reader(const Bytes& in, std::uint64_t failAt = UINT64_MAX) {
  // Captures `in` by reference: the vector must outlive the returned function, which worker
  // threads may call.
  return [&in, failAt](std::uint8_t* buf, std::size_t len, std::uint64_t offset) -> long {
    if (offset >= in.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, in.size() - offset));
    // Fails only when the byte at `failAt` lies in [offset, offset + n). With failAt 1000, a read
    // at 900 of 200 bytes fails, but a read at 1001 succeeds. The default UINT64_MAX is never
    // reached.
    if (offset <= failAt && failAt < offset + n) return -1;
    std::memcpy(buf, in.data() + offset, n);
    return static_cast<long>(n);
  };
}

// The block decoder's answer: nullopt when it leaves the file to the stream decoder.
std::optional<Decoded> Blocks(const Bytes& in, unsigned threads = 2,
                              std::uint64_t failAt = UINT64_MAX) {
  Decoded d;
  const auto status = engine::DecodeXzBlocks(
      Reader(in, failAt), in.size(),
      [&](const std::uint8_t* p, std::size_t n) {
        d.out.insert(d.out.end(), p, p + n);
        return true;
      },
      threads, d.error);
  // A declined file must leave no trace, as the header promises: nothing pushed and `error` still
  // empty.
  if (!status) {
    EXPECT_EQ(d.error, "");
    EXPECT_TRUE(d.out.empty());
    return std::nullopt;
  }
  d.status = *status;
  return d;
}

Decoded Stream(const Bytes& in) {
  Decoded d;
  std::size_t pos = 0;
  d.status = engine::DecodeXz(
      [&](std::uint8_t* buf, std::size_t len) {
        // Once `pos` reaches the end, `n` is 0, which the stream decoder takes as the end of
        // input.
        const std::size_t n = std::min(len, in.size() - pos);
        std::memcpy(buf, in.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
      },
      [&](const std::uint8_t* p, std::size_t n) {
        d.out.insert(d.out.end(), p, p + n);
        return true;
      },
      2, d.error);
  return d;
}

// Where each block of a whole, sound file lies: its first byte and its unpadded size.
struct BlockSpan {
  // headerSize comes from the block's first byte: (byte + 1) * 4, so a byte of 2 means a 12-byte
  // header.
  std::uint64_t offset, unpadded, headerSize;
};
std::vector<BlockSpan> Spans(const Bytes& in) {
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  // The whole file is handed over at once, and the EXPECTs demand that the indexes of all streams
  // decode in one call.
  EXPECT_EQ(lzma_file_info_decoder(&s, &index, UINT64_MAX, in.size()), LZMA_OK);
  s.next_in = in.data();
  s.avail_in = in.size();
  EXPECT_EQ(lzma_code(&s, LZMA_RUN), LZMA_STREAM_END);
  lzma_end(&s);
  std::vector<BlockSpan> spans;
  lzma_index_iter it;
  lzma_index_iter_init(&it, index);
  // lzma_index_iter_next returns false while a block remains. compressed_file_offset counts from
  // the start of the file, across all concatenated streams.
  while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
    const std::uint64_t at = it.block.compressed_file_offset;
    spans.push_back({at, it.block.unpadded_size, (in[at] + 1u) * 4u});
  }
  lzma_index_end(index, nullptr);
  return spans;
}

TEST(XzBlocks, SoundFilesDecodeBlockByBlockAsTheStreamDecoderDoes) {
  // With 64 KiB blocks, `a` makes 11 blocks; with 1 MiB blocks it fits in one, which is too few to
  // share out.
  const Bytes a = Text(700'000, 1), b = Text(90'000, 2);
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
    unsigned threads;
    bool byBlocks;  // false: left to the stream decoder
  } cases[] = {
      {"blocks, CRC64", XzBlocks(a, 64 << 10), a, 2, true},
      {"blocks, three threads", XzBlocks(a, 64 << 10), a, 3, true},
      {"blocks, no check", XzBlocks(a, 100'000, LZMA_CHECK_NONE), a, 2, true},
      {"blocks, CRC32", XzBlocks(a, 100'000, LZMA_CHECK_CRC32), a, 2, true},
      {"blocks, SHA-256", XzBlocks(a, 100'000, LZMA_CHECK_SHA256), a, 2, true},
      {"blocks, x86 filter before LZMA2", XzBlocks(a, 100'000, LZMA_CHECK_CRC64, true), a, 2, true},
      {"streams with padding, an empty one among them",
       Join({XzBlocks(b, 30'000), Bytes(8, 0), XzBlocks({}, 30'000), XzBlocks(a, 300'000), Bytes(4, 0)}),
       Join({b, a}), 2, true},
      {"a stream of one block, then one of blocks", Join({XzBlocks(b, 1 << 20), XzBlocks(a, 300'000)}),
       Join({b, a}), 2, true},
      {"one block", XzBlocks(a, 1 << 20), a, 2, false},
      {"blocks without sizes in their headers", XzFlushedBlocks(a, 100'000), a, 2, false},
      {"one thread", XzBlocks(a, 64 << 10), a, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded stream = Stream(c.input);
    // The stream decoder must itself succeed and give the original bytes, or comparing against it
    // proves nothing.
    ASSERT_EQ(stream.status, DecodeStatus::Ok) << stream.error;
    ASSERT_EQ(stream.out, c.expected);
    const std::optional<Decoded> blocks = Blocks(c.input, c.threads);
    // The mixed-stream case is taken by blocks, because the file as a whole has several blocks
    // even though its first stream has only one.
    EXPECT_EQ(blocks.has_value(), c.byBlocks);
    if (blocks) {
      EXPECT_EQ(*blocks, stream);
    }
  }
}

// Flips the bits of `mask` in byte `at`.
Bytes Flipped(Bytes in, std::uint64_t at, std::uint8_t mask = 0x40) {
  // The default mask flips one bit, enough to break a check or a header.
  in[at] ^= mask;
  return in;
}

// The block header at `span` encoded again with another uncompressed size, check value and
// all: a header that lies about its block while the index tells the truth.
Bytes HeaderSaysSize(Bytes in, const BlockSpan& span, std::int64_t delta) {
  // The decoder fills this array, including its terminator, with copies of the block's filters;
  // lzma_filters_free releases them below.
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 1;
  // This must match the check XzBlocks wrote by default; header_size must be set before decoding,
  // and it comes from the span.
  block.check = LZMA_CHECK_CRC64;
  block.filters = filters;
  block.header_size = static_cast<std::uint32_t>(span.headerSize);
  EXPECT_EQ(lzma_block_header_decode(&block, nullptr, in.data() + span.offset), LZMA_OK);
  block.uncompressed_size = static_cast<lzma_vli>(static_cast<std::int64_t>(block.uncompressed_size) + delta);
  // Encoding again also writes a fresh CRC32 of the header, so the header passes its own check and
  // only its disagreement with the index gives it away.
  EXPECT_EQ(lzma_block_header_encode(&block, in.data() + span.offset), LZMA_OK);
  lzma_filters_free(filters, nullptr);
  return in;
}

TEST(XzBlocks, DamagedFilesGiveTheStreamDecodersBytesStatusAndText) {
  const Bytes text = Text(600'000, 3);
  // 600 000 bytes in 128 KiB blocks give five blocks: four full ones and 78 288 bytes left over.
  const Bytes good = XzBlocks(text, 128 << 10);  // five blocks
  const std::vector<BlockSpan> spans = Spans(good);
  ASSERT_EQ(spans.size(), 5u);
  // dataOf lands 200 bytes into the compressed data. checkOf is the last byte of the check,
  // because the unpadded size ends with the check field.
  const auto dataOf = [&](std::size_t block) { return spans[block].offset + spans[block].headerSize + 200; };
  const auto checkOf = [&](std::size_t block) { return spans[block].offset + spans[block].unpadded - 1; };
  // The index starts after the last block's padding to a multiple of 4. For example, an unpadded
  // size of 1001 rounds up to 1004, and indexAt + 3 falls among the index records.
  const std::uint64_t indexAt = spans.back().offset + (spans.back().unpadded + 3) / 4 * 4;
  struct Case {
    const char* name;
    Bytes input;
    bool byBlocks;
    DecodeStatus status;
  } cases[] = {
      {"a record of the index changed", Flipped(good, indexAt + 3), false, DecodeStatus::Corrupt},
      {"the stream footer changed", Flipped(good, good.size() - 6), false, DecodeStatus::Corrupt},
      {"a block header's size lying, check value mended", HeaderSaysSize(good, spans[2], -1), false,
       DecodeStatus::Corrupt},
      {"a block header's size lying the other way", HeaderSaysSize(good, spans[1], +1), false,
       DecodeStatus::Corrupt},
      {"a block header damaged", Flipped(good, spans[3].offset + 2), false, DecodeStatus::Corrupt},
      {"truncated in the middle of a block", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(dataOf(2))),
       false, DecodeStatus::Truncated},
      {"garbage after the stream", Join({good, Bytes{'x', 'y', 'z', '!'}}), false, DecodeStatus::Truncated},
      {"a stream header after the stream changed", Join({good, Flipped(good, 7)}), false, DecodeStatus::Corrupt},
      {"the check of the third block wrong", Flipped(good, checkOf(2)), true, DecodeStatus::Corrupt},
      {"data damaged in the fourth block", Flipped(good, dataOf(3)), true, DecodeStatus::Corrupt},
      {"data damaged in the first block, the next decoded ahead", Flipped(good, dataOf(0)), true,
       DecodeStatus::Corrupt},
      {"the last block's check wrong", Flipped(good, checkOf(4)), true, DecodeStatus::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded stream = Stream(c.input);
    EXPECT_EQ(stream.status, c.status) << stream.error;
    const std::optional<Decoded> blocks = Blocks(c.input);
    // Damage found before any data goes out (in the index, in headers, or after the stream) makes
    // the block decoder decline and leave the file to the stream decoder. Damage inside a block
    // must instead be reported with the stream decoder's own bytes, status and text.
    EXPECT_EQ(blocks.has_value(), c.byBlocks);
    if (blocks) {
      EXPECT_EQ(*blocks, stream);
    }
  }
}

TEST(XzBlocks, AReadErrorOrAStopEndsTheRunWithoutWaitingForTheBlocksAhead) {
  const Bytes text = Text(600'000, 4);
  const Bytes good = XzBlocks(text, 128 << 10);
  const std::vector<BlockSpan> spans = Spans(good);
  // Once data went out (the index and headers read), a read in the third block's data fails.
  const std::uint64_t failAt = spans[2].offset + spans[2].headerSize + 1000;
  Decoded failed;
  // This is atomic because reads come from worker threads while pushes come from this thread.
  // Arming only after the first push keeps the early index and header reads sound, so the decoder
  // fails instead of declining.
  std::atomic<bool> armed = false;
  const engine::ReadAt read = Reader(good);
  const auto status = engine::DecodeXzBlocks(
      [&](std::uint8_t* buf, std::size_t len, std::uint64_t offset) -> long {
        if (armed && offset <= failAt && failAt < offset + len) return -1;
        return read(buf, len, offset);
      },
      good.size(),
      [&](const std::uint8_t* p, std::size_t n) {
        failed.out.insert(failed.out.end(), p, p + n);
        armed = true;
        return true;
      },
      2, failed.error);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, DecodeStatus::ReadError);
  EXPECT_EQ(failed.error, "cannot read the archive");
  // Exactly the first two blocks (2 × 131 072 bytes) go out; nothing from the failed third block
  // is pushed.
  EXPECT_EQ(failed.out, Bytes(text.begin(), text.begin() + 2 * (128 << 10)));

  // Push answers false on push `stopAfter`: with 1 the first push stops the run, with 3 the third
  // does. Counting exactly `stopAfter` pushes shows that nothing is pushed after a stop.
  for (std::size_t stopAfter : {1u, 3u}) {
    SCOPED_TRACE(stopAfter);
    std::size_t pushes = 0, pushed = 0;
    std::string error;
    const auto status = engine::DecodeXzBlocks(
        Reader(good), good.size(),
        [&](const std::uint8_t*, std::size_t n) {
          pushed += n;
          return ++pushes < stopAfter;
        },
        3, error);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, DecodeStatus::Stopped);
    EXPECT_EQ(pushes, stopAfter);
    EXPECT_EQ(error, "");
  }
}

// The decoder memory of a preset's dictionary, as liblzma counts it.
std::uint64_t DecoderMemory(std::uint32_t preset) {
  lzma_options_lzma lz{};
  lzma_lzma_preset(&lz, preset);
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_decoder_memusage(filters);
}

// kXzBlocksBudget is 44 MiB. At -6, two 8 MiB dictionaries leave room for a whole 24 MiB block; at
// -8, two 32 MiB dictionaries alone pass the budget, so the file is left to the stream decoder.
TEST(XzBlocks, TheBudgetHoldsAWholeBlockOfXz6Ahead) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::uint32_t preset;
    std::uint64_t largest, blocks;
    unsigned threads;
    unsigned workers;       // 0: left to the stream decoder
    std::uint64_t ahead;    // 0: all the budget leaves, less than a block
  } cases[] = {
      // xz -T2 -6 writes blocks of 24 MiB: the worker ahead never waits for room.
      {"-6, two threads", 6, 24 * kMiB, 6, 2, 2, 24 * kMiB},
      {"-6, a block a byte longer: whole pieces", 6, 24 * kMiB + 1, 6, 2, 2, 24 * kMiB + (256 << 10)},
      {"-6, three threads: a third dictionary", 6, 24 * kMiB, 6, 3, 3, 0},
      {"-7 (16 MiB dictionaries, 48 MiB blocks)", 7, 48 * kMiB, 4, 2, 2, 0},
      {"-8 (32 MiB dictionaries)", 8, 96 * kMiB, 4, 2, 0, 0},
      {"-6, one thread", 6, 24 * kMiB, 6, 1, 0, 0},
      {"-6, one block", 6, 24 * kMiB, 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t decoder = DecoderMemory(c.preset);
    const std::optional<engine::XzShare> share = engine::ShareXzBudget(decoder, c.largest, c.blocks, c.threads);
    ASSERT_EQ(share.has_value(), c.workers > 0);
    if (!share) continue;
    EXPECT_EQ(share->workers, c.workers);
    if (c.ahead > 0) {
      EXPECT_EQ(share->ahead, c.ahead);
      continue;
    }
    // Less than a block, and all the budget leaves but the decoders' buffers (under 1 MiB each).
    const std::uint64_t used = c.workers * decoder + share->ahead;
    EXPECT_LT(share->ahead, c.largest);
    EXPECT_LE(used, engine::kXzBlocksBudget);
    EXPECT_GT(used + (c.workers + 1) * kMiB, engine::kXzBlocksBudget);
  }
}

}  // namespace
