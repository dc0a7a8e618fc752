// gzip and raw deflate through zlib's inflate: the decoders of the self-extractors, which are
// linked statically, and ISA-L has no static library here.
#include <zlib.h>

#include <memory>
#include <vector>

#include "stream_codecs.h"
#include "stream_input.h"

namespace engine {

using stream_input::Fail;
using stream_input::InBuffer;
using stream_input::kOutChunk;

DecodeStatus DecodeGzip(const Pull& pull, const Push& push, std::string& error) {
  InBuffer in(pull);
  std::vector<std::uint8_t> out(kOutChunk);
  bool first = true;
  for (;;) {
    // A member begins with 1f 8b; anything else after the first member ends the data.
    if (!in.Refill()) {
      if (in.Failed()) return Fail(DecodeStatus::ReadError, "cannot read the archive", error);
      return first ? Fail(DecodeStatus::Truncated, "not gzip data", error) : DecodeStatus::Ok;
    }
    if (in.Data()[0] != 0x1f) {
      return first ? Fail(DecodeStatus::Corrupt, "not gzip data", error) : DecodeStatus::Ok;
    }
    first = false;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {  // a gzip wrapper, its CRC checked
      return Fail(DecodeStatus::Corrupt, "cannot start the gzip decoder", error);
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    for (int rc = Z_OK; rc != Z_STREAM_END;) {
      if (!in.Refill()) {
        return in.Failed() ? Fail(DecodeStatus::ReadError, "cannot read the archive", error)
                           : Fail(DecodeStatus::Truncated, "gzip data ends early", error);
      }
      z.next_in = in.Data();
      z.avail_in = static_cast<uInt>(in.Size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      in.Consume(in.Size() - z.avail_in);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return Fail(DecodeStatus::Corrupt,
                    z.msg && std::string(z.msg).find("check") != std::string::npos
                        ? "gzip data CRC mismatch"
                        : "gzip data is corrupt",
                    error);
      }
      const std::size_t produced = out.size() - z.avail_out;
      if (produced > 0 && !push(out.data(), produced)) return DecodeStatus::Stopped;
    }
  }
}

}  // namespace engine

namespace engine {

DecodeStatus InflateRaw(const Pull& pull, const Push& push, std::string& error) {
  InBuffer in(pull);
  std::vector<std::uint8_t> out(kOutChunk);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    return Fail(DecodeStatus::Corrupt, "cannot start the deflate decoder", error);
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  bool full = false;  // the last call filled the output: more may come without input
  for (int rc = Z_OK; rc != Z_STREAM_END;) {
    if (!in.Refill() && !full) {
      return in.Failed() ? Fail(DecodeStatus::ReadError, "cannot read the archive", error)
                         : Fail(DecodeStatus::Truncated, "deflate data ends early", error);
    }
    z.next_in = in.Data();
    z.avail_in = static_cast<uInt>(in.Size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    in.Consume(in.Size() - z.avail_in);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return Fail(DecodeStatus::Corrupt, "deflate data is corrupt", error);
    }
    full = z.avail_out == 0;
    const std::size_t produced = out.size() - z.avail_out;
    if (produced > 0 && !push(out.data(), produced)) return DecodeStatus::Stopped;
  }
  return DecodeStatus::Ok;
}

}  // namespace engine
