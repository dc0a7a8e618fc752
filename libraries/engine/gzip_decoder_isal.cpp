// gzip and raw deflate through ISA-L's inflate: the decoders the libraries use.
#include <isa-l/igzip_lib.h>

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
  // The state holds ISA-L's history and tables, too big for the stack.
  auto state = std::make_unique<inflate_state>();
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
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    for (;;) {
      if (!in.Refill()) {
        return in.Failed() ? Fail(DecodeStatus::ReadError, "cannot read the archive", error)
                           : Fail(DecodeStatus::Truncated, "gzip data ends early", error);
      }
      state->next_in = in.Data();
      state->avail_in = static_cast<std::uint32_t>(in.Size());
      state->next_out = out.data();
      state->avail_out = static_cast<std::uint32_t>(out.size());
      const int rc = isal_inflate(state.get());
      in.Consume(in.Size() - state->avail_in);
      const std::size_t produced = out.size() - state->avail_out;
      if (rc != ISAL_DECOMP_OK) {
        return Fail(DecodeStatus::Corrupt,
                    rc == ISAL_INCORRECT_CHECKSUM ? "gzip data CRC mismatch" : "gzip data is corrupt",
                    error);
      }
      if (produced > 0 && !push(out.data(), produced)) return DecodeStatus::Stopped;
      if (state->block_state == ISAL_BLOCK_FINISH) break;
    }
  }
}

}  // namespace engine

namespace engine {

DecodeStatus InflateRaw(const Pull& pull, const Push& push, std::string& error) {
  InBuffer in(pull);
  std::vector<std::uint8_t> out(kOutChunk);
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_DEFLATE;
  bool full = false;  // the last call filled the output: more may come without input
  for (;;) {
    if (!in.Refill() && !full) {
      return in.Failed() ? Fail(DecodeStatus::ReadError, "cannot read the archive", error)
                         : Fail(DecodeStatus::Truncated, "deflate data ends early", error);
    }
    state->next_in = in.Data();
    state->avail_in = static_cast<std::uint32_t>(in.Size());
    state->next_out = out.data();
    state->avail_out = static_cast<std::uint32_t>(out.size());
    const int rc = isal_inflate(state.get());
    in.Consume(in.Size() - state->avail_in);
    const std::size_t produced = out.size() - state->avail_out;
    if (rc != ISAL_DECOMP_OK) return Fail(DecodeStatus::Corrupt, "deflate data is corrupt", error);
    full = state->avail_out == 0;
    if (produced > 0 && !push(out.data(), produced)) return DecodeStatus::Stopped;
    if (state->block_state == ISAL_BLOCK_FINISH) return DecodeStatus::Ok;
  }
}

}  // namespace engine
