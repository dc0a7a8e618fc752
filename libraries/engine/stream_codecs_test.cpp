// The gzip and xz decoders on data made by zlib and liblzma (the reference encoders) in
// memory: several members or streams, garbage after them, damage.
#include "stream_codecs.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::DecodeStatus;

Bytes Text(std::size_t size, unsigned seed) {
  Bytes out;
  std::uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    const char* words[] = {"pukonpa ", "archive ", "inflate ", "member ", "\n", "window "};
    for (const char* p = words[(x >> 16) % 6]; *p && out.size() < size; ++p) out.push_back(static_cast<std::uint8_t>(*p));
  }
  return out;
}

// gzip by default; `windowBits` -15 makes raw deflate (a ZIP member's data).
Bytes Gzip(const Bytes& data, int windowBits = 15 + 16) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes Xz(const Bytes& data) {
  Bytes out(data.size() + data.size() / 2 + 1024);
  std::size_t pos = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos, out.size()), LZMA_OK);
  out.resize(pos);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Decoded {
  DecodeStatus status;
  Bytes data;
  std::string error;
};

enum class Codec { Gzip, Xz, Raw };

Decoded Decode(Codec codec, const Bytes& in, std::size_t chunk = 65536) {
  std::size_t pos = 0;
  Decoded d;
  const engine::Pull pull = [&](std::uint8_t* buf, std::size_t len) -> long {
    const std::size_t n = std::min({len, chunk, in.size() - pos});
    if (n > 0) std::memcpy(buf, in.data() + pos, n);  // an empty input has no data()
    pos += n;
    return static_cast<long>(n);
  };
  const engine::Push push = [&](const std::uint8_t* p, std::size_t n) {
    d.data.insert(d.data.end(), p, p + n);
    return true;
  };
  d.status = codec == Codec::Xz    ? engine::DecodeXz(pull, push, 2, d.error)
             : codec == Codec::Raw ? engine::InflateRaw(pull, push, d.error)
                                   : engine::DecodeGzip(pull, push, d.error);
  return d;
}

Decoded Decode(bool xz, const Bytes& in, std::size_t chunk = 65536) {
  return Decode(xz ? Codec::Xz : Codec::Gzip, in, chunk);
}

TEST(StreamCodecs, DecodeMembersAndStreamsOneAfterAnother) {
  const Bytes a = Text(3'000'000, 1), b = Text(1000, 2), none;
  const Bytes garbage(5000, 0x42);
  struct Case {
    const char* what;
    bool xz;
    Bytes input, expected;
  } cases[] = {
      {"gzip", false, Gzip(a), a},
      {"gzip, two members", false, Join({Gzip(a), Gzip(b)}), Join({a, b})},
      {"gzip, empty member", false, Gzip(none), none},
      {"gzip, garbage after", false, Join({Gzip(b), garbage}), b},
      {"xz", true, Xz(a), a},
      {"xz, two streams", true, Join({Xz(b), Xz(a)}), Join({b, a})},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{7}}) {
      if (chunk == 7 && c.input.size() > 100000) continue;  // byte-sized pulls of big data: slow
      SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
      const Decoded d = Decode(c.xz, c.input, chunk);
      EXPECT_EQ(d.status, DecodeStatus::Ok) << d.error;
      EXPECT_TRUE(d.data == c.expected) << d.data.size() << " of " << c.expected.size();
    }
  }
}

TEST(StreamCodecs, DamageIsAnErrorNeverWrongData) {
  const Bytes a = Text(500'000, 3);
  for (bool xz : {false, true}) {
    SCOPED_TRACE(xz ? "xz" : "gzip");
    const Bytes packed = xz ? Xz(a) : Gzip(a);
    for (std::size_t cut : {packed.size() / 2, packed.size() - 1}) {
      const Decoded d = Decode(xz, Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut)));
      EXPECT_EQ(d.status, DecodeStatus::Truncated) << "cut at " << cut << ": " << d.error;
      EXPECT_TRUE(d.data.size() <= a.size() && std::equal(d.data.begin(), d.data.end(), a.begin()));
    }
    Bytes badCheck = packed;  // gzip: a byte of the CRC-32; xz: of the index after the data
    badCheck[packed.size() - (xz ? 13 : 5)] ^= 1;
    EXPECT_EQ(Decode(xz, badCheck).status, DecodeStatus::Corrupt);
    EXPECT_EQ(Decode(xz, Bytes(100, 0x00)).status, DecodeStatus::Corrupt);
  }
  EXPECT_EQ(Decode(false, {}).status, DecodeStatus::Truncated);
}

// Data that fills the output buffer exactly when the input has run out still has its end
// in the decoder: a stream is whole however its output falls on the buffer's size.
TEST(StreamCodecs, RawAndGzipStreamsEndWhereverTheirOutputFalls) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20,
                                 (std::size_t{1} << 20) + 1, std::size_t{2} << 20,
                                 (std::size_t{3} << 20) - 1}) {
    for (const Bytes& data : {Bytes(size, 0), Text(size, 4)}) {
      for (const Codec codec : {Codec::Raw, Codec::Gzip}) {
        SCOPED_TRACE(std::to_string(size) + (data.empty() || data[0] == 0 ? " zeros" : " text") +
                     (codec == Codec::Raw ? " raw" : " gzip"));
        const Bytes packed = Gzip(data, codec == Codec::Raw ? -15 : 15 + 16);
        const Decoded d = Decode(codec, packed, packed.size() + 1);
        EXPECT_EQ(d.status, DecodeStatus::Ok) << d.error;
        EXPECT_TRUE(d.data == data) << d.data.size() << " of " << data.size();
        if (codec == Codec::Raw && packed.size() > 2) {
          const Decoded cut = Decode(codec, Bytes(packed.begin(), packed.end() - 2));
          EXPECT_EQ(cut.status, DecodeStatus::Truncated) << cut.error;
        }
      }
    }
  }
  EXPECT_EQ(Decode(Codec::Raw, Bytes(100, 0xff)).status, DecodeStatus::Corrupt);
}

// MSZIP: a folder's blocks, each deflated with the 32 KiB before it as its dictionary, so that
// copies reach back across block edges; a block's data must come to its size exactly.
TEST(StreamCodecs, MszipBlocksCarryTheWindowAndEndAtTheirSize) {
  const Bytes folder = Text(5 * 32768 + 1000, 9);
  std::vector<Bytes> blocks;
  for (std::size_t at = 0; at < folder.size(); at += 32768) {
    const std::size_t n = std::min<std::size_t>(32768, folder.size() - at);
    const std::size_t back = std::min<std::size_t>(at, 32768);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (back > 0) deflateSetDictionary(&z, folder.data() + at - back, static_cast<uInt>(back));
    Bytes out(n + 1024);
    z.next_in = const_cast<Bytef*>(folder.data() + at);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    blocks.push_back(out);
  }
  engine::MszipDecoder decoder;
  std::string error;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(32768, folder.size() - i * 32768);
    const std::uint8_t* got = decoder.Block(blocks[i].data(), blocks[i].size(), n, error);
    ASSERT_NE(got, nullptr) << i << ": " << error;
    EXPECT_EQ(std::memcmp(got, folder.data() + i * 32768, n), 0) << i;
  }
  // Without the blocks before it, the second block's copies reach nowhere; a size that is
  // not the data's is damage both ways.
  for (const std::size_t size : {std::size_t{32768}, std::size_t{32767}}) {
    engine::MszipDecoder fresh;
    const bool first = size == 32767;
    const Bytes& block = first ? blocks[0] : blocks[1];
    EXPECT_EQ(fresh.Block(block.data(), block.size(), size, error), nullptr) << size;
  }
  engine::MszipDecoder fresh;
  EXPECT_EQ(fresh.Block(blocks[0].data(), blocks[0].size() / 2, 32768, error), nullptr);
}

}  // namespace
