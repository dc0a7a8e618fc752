// gzip and raw deflate through zlib's inflate: the decoders of the self-extractors, which are
// linked statically, and ISA-L has no static library here.
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "stream_codecs.h"
#include "stream_input.h"

namespace engine {

using stream_input::Capacity;
using stream_input::EndedEarly;
using stream_input::InBuffer;
using stream_input::kOutChunk;

namespace {

// Inflates one stream of `kind` ("gzip", "deflate"; `windowBits` as inflateInit2 takes them)
// to its end, pushing what it decodes.
DecodeStatus Inflate(InBuffer& in, int windowBits, const Push& push, const char* kind,
                     std::string& error, std::size_t outSize = kOutChunk) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) {
    error = std::string("cannot start the ") + kind + " decoder";
    return DecodeStatus::Corrupt;
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::vector<std::uint8_t> out(outSize);
  bool full = false;  // the last call filled the output: more may come without input
  for (int rc = Z_OK; rc != Z_STREAM_END;) {
    if (!in.Refill() && !full) return EndedEarly(in, kind, error);
    z.next_in = in.Data();
    z.avail_in = static_cast<uInt>(in.Size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    in.Consume(in.Size() - z.avail_in);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      const bool check = z.msg != nullptr && std::string(z.msg).find("check") != std::string::npos;
      error = std::string(kind) + (check ? " data CRC mismatch" : " data is corrupt");
      return DecodeStatus::Corrupt;
    }
    full = z.avail_out == 0;
    const std::size_t produced = out.size() - z.avail_out;
    if (produced > 0 && !push(out.data(), produced)) return DecodeStatus::Stopped;
  }
  return DecodeStatus::Ok;
}

}  // namespace

DecodeStatus DecodeGzip(const Pull& pull, const Push& push, std::string& error) {
  InBuffer in(pull);
  // A gzip wrapper, its CRC checked.
  return stream_input::GzipMembers(
      in, error, [&] { return Inflate(in, 16 + MAX_WBITS, push, "gzip", error); });
}

DecodeStatus InflateRaw(const Pull& pull, const Push& push, std::string& error,
                        std::uint64_t inSize, std::uint64_t outSize) {
  InBuffer in(pull, Capacity(inSize, stream_input::kInChunk));
  return Inflate(in, -MAX_WBITS, push, "deflate", error, Capacity(outSize, kOutChunk));
}

struct MszipDecoder::State {
  State() { ok = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
  ~State() {
    if (ok) inflateEnd(&z);
  }
  z_stream z{};
  bool ok = false;
};

MszipDecoder::MszipDecoder() : state_(new State), out_(kMaxBlock + 1) {}

MszipDecoder::~MszipDecoder() = default;

const std::uint8_t* MszipDecoder::Block(const std::uint8_t* in, std::size_t inSize,
                                        std::size_t outSize, std::string& error) {
  z_stream& z = state_->z;
  const bool ready = state_->ok && outSize <= kMaxBlock && inflateReset(&z) == Z_OK &&
                     (history_.empty() ||
                      inflateSetDictionary(&z, history_.data(), static_cast<uInt>(history_.size())) == Z_OK);
  z.next_in = const_cast<std::uint8_t*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out_.data();
  z.avail_out = static_cast<uInt>(outSize + 1);
  const int rc = ready ? inflate(&z, Z_FINISH) : Z_DATA_ERROR;
  // The block's stream ends (or its input does) just where its output is complete.
  const bool ended = rc == Z_STREAM_END || ((rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_in == 0);
  if (!ended || z.avail_out != 1) {
    error = "MSZIP data is corrupt";
    return nullptr;
  }
  stream_input::KeepHistory(history_, out_.data(), outSize, kMaxBlock);
  return out_.data();
}

}  // namespace engine
