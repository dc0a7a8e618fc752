/*
 * Maps LHA method ids to their decoders and window sizes, and decodes one member's data. Folders
 * yield nothing and stored members go through CopyStored. Any other member's decoder reads a
 * BitReader capped at the packed size and writes into a Window, which passes bytes to the sink and
 * keeps the CRC. A stop from the sink is reported first, then success, then running out of input,
 * then corruption.
 */
#include "lha_decoder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "lha_crc16.h"
#include "lha_decode_larc.h"
#include "lha_decode_lh1.h"
#include "lha_decode_lh2.h"
#include "lha_decode_lh3.h"
#include "lha_decode_pm2.h"
#include "lha_decode_static.h"

namespace lha {
namespace {

// The two numbers are the count of distance classes and the width of that count, the same pairs as
// the encoder's kLh5, kLh6 and kLh7; -lh5- also uses DecodeLh4.
bool DecodeLh4(BitReader& in, Window& out, std::string& error) { return DecodeStatic(in, out, 14, 4, error); }
bool DecodeLh6(BitReader& in, Window& out, std::string& error) { return DecodeStatic(in, out, 16, 5, error); }
bool DecodeLh7(BitReader& in, Window& out, std::string& error) { return DecodeStatic(in, out, 17, 5, error); }

// -lh4- and -lh5- share their code; -lh4-'s distance classes reach 8 KB although its
// packers used 4 KB, so its window is 8 KB too.
const std::array<Method, 14> kMethods{{
    {"-lh0-", false, nullptr, 0, nullptr},
    {"-lhd-", true, nullptr, 0, nullptr},
    {"-lh1-", false, DecodeLh1, 4096, nullptr},
    {"-lh2-", false, DecodeLh2, 8192, nullptr},
    {"-lh3-", false, DecodeLh3, 8192, nullptr},
    {"-lh4-", false, DecodeLh4, 8192, nullptr},
    {"-lh5-", false, DecodeLh4, 8192, nullptr},
    {"-lh6-", false, DecodeLh6, 32768, nullptr},
    {"-lh7-", false, DecodeLh7, 65536, nullptr},
    {"-lzs-", false, DecodeLzs, 2048, nullptr},
    {"-lz4-", false, nullptr, 0, nullptr},
    {"-lz5-", false, DecodeLz5, 4096, Lz5InitialWindow},
    {"-pm0-", false, nullptr, 0, nullptr},
    {"-pm2-", false, DecodePm2, 8192, nullptr},
}};

// Passes stored bytes to the sink in chunks of at most 64 KB, chaining the CRC across chunks. Only
// originalSize bytes are pulled, so packed bytes beyond that stay unread. When originalSize is 0
// the buffer is empty and the loop never runs.
DataResult CopyStored(const Pull& pull, std::uint64_t packedSize, std::uint64_t originalSize,
                      const Sink& sink, std::uint16_t& crc, std::string& error) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(originalSize, 1 << 16)));
  std::uint64_t left = originalSize;
  // A stored member holds its bytes as they are; fewer packed than original bytes is damage.
  if (packedSize < originalSize) {
    error = "corrupt data: stored member shorter than its size";
    return DataResult::Corrupt;
  }
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    // If pull claims more than it was asked for, the count is clamped to `want`, so `left` cannot
    // wrap below zero.
    const std::size_t got = std::min(pull(buf.data(), want), want);
    if (got == 0) {
      error = "truncated data";
      return DataResult::Truncated;
    }
    crc = Crc16(buf.data(), got, crc);
    if (!sink(buf.data(), got)) return DataResult::Stopped;
    left -= got;
  }
  return DataResult::Ok;
}

}  // namespace

const Method* FindMethod(std::string_view id) {
  for (const Method& m : kMethods) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

DataResult DecodeData(const Method& method, const Pull& pull, std::uint64_t packedSize,
                      std::uint64_t originalSize, const Sink& sink, std::uint16_t& crc,
                      std::string& error) {
  // crc is reset first, so a folder reports 0.
  crc = 0;
  if (method.folder) return DataResult::Ok;
  if (method.decode == nullptr) return CopyStored(pull, packedSize, originalSize, sink, crc, error);
  // Note whether the source ran dry, to tell a cut-off file from corrupt data.
  bool dry = false;
  // Every read that returns nothing sets `dry`; the decoder sees exactly the bytes pull gives.
  const Pull counted = [&](std::uint8_t* buf, std::size_t len) {
    const std::size_t n = pull(buf, len);
    if (n == 0) dry = true;
    return n;
  };
  BitReader in(counted, packedSize);
  Window out(sink, originalSize, method.window, method.initial ? method.initial() : nullptr);
  const bool ok = method.decode(in, out, error);
  crc = out.Crc();
  // The sink's stop is checked before `ok`, so a decode that failed because the sink refused is
  // not called corrupt. A failure after the source ran dry counts as truncated; any other failure
  // counts as corrupt.
  if (out.Stopped()) return DataResult::Stopped;
  if (ok) return DataResult::Ok;
  if (dry) {
    error = "truncated data";
    return DataResult::Truncated;
  }
  return DataResult::Corrupt;
}

}  // namespace lha
