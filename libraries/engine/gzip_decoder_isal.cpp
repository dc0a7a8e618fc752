// gzip and raw deflate through ISA-L's inflate: the decoders the libraries use.
#include <isa-l/igzip_lib.h>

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

// Runs `state`, set up for one stream of `kind` ("gzip", "deflate"), to its end, pushing
// what it decodes.
DecodeStatus Inflate(InBuffer& in, inflate_state& state, const Push& push, const char* kind,
                     std::string& error, std::size_t outSize = kOutChunk) {
  std::vector<std::uint8_t> out(outSize);
  bool full = false;  // the last call filled the output: more may come without input
  for (;;) {
    if (!in.Refill() && !full) return EndedEarly(in, kind, error);
    state.next_in = in.Data();
    state.avail_in = static_cast<std::uint32_t>(in.Size());
    state.next_out = out.data();
    state.avail_out = static_cast<std::uint32_t>(out.size());
    const int rc = isal_inflate(&state);
    in.Consume(in.Size() - state.avail_in);
    if (rc != ISAL_DECOMP_OK) {
      error = std::string(kind) +
              (rc == ISAL_INCORRECT_CHECKSUM ? " data CRC mismatch" : " data is corrupt");
      return DecodeStatus::Corrupt;
    }
    full = state.avail_out == 0;
    const std::size_t produced = out.size() - state.avail_out;
    if (produced > 0 && !push(out.data(), produced)) return DecodeStatus::Stopped;
    if (state.block_state == ISAL_BLOCK_FINISH) return DecodeStatus::Ok;
  }
}

}  // namespace

DecodeStatus DecodeGzip(const Pull& pull, const Push& push, std::string& error) {
  InBuffer in(pull);
  // The state holds ISA-L's history and tables, too big for the stack.
  auto state = std::make_unique<inflate_state>();
  return stream_input::GzipMembers(in, error, [&] {
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    return Inflate(in, *state, push, "gzip", error);
  });
}

DecodeStatus InflateRaw(const Pull& pull, const Push& push, std::string& error,
                        std::uint64_t inSize, std::uint64_t outSize) {
  InBuffer in(pull, Capacity(inSize, stream_input::kInChunk));
  // Not zeroed: the state is large and the init sets what inflate reads.
  std::unique_ptr<inflate_state> state(new inflate_state);
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_DEFLATE;
  return Inflate(in, *state, push, "deflate", error, Capacity(outSize, kOutChunk));
}

struct MszipDecoder::State {
  inflate_state inflate;
};

MszipDecoder::MszipDecoder() : state_(new State), out_(kMaxBlock + 1) {}

MszipDecoder::~MszipDecoder() = default;

const std::uint8_t* MszipDecoder::Block(const std::uint8_t* in, std::size_t inSize,
                                        std::size_t outSize, std::string& error) {
  inflate_state& state = state_->inflate;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  const bool dict = history_.empty() ||
                    isal_inflate_set_dict(&state, history_.data(),
                                          static_cast<std::uint32_t>(history_.size())) == ISAL_DECOMP_OK;
  state.next_in = const_cast<std::uint8_t*>(in);
  state.avail_in = static_cast<std::uint32_t>(inSize);
  state.next_out = out_.data();
  state.avail_out = static_cast<std::uint32_t>(outSize + 1);
  // The block's stream ends (or its input does) just where its output is complete.
  if (!dict || outSize > kMaxBlock || isal_inflate(&state) != ISAL_DECOMP_OK ||
      state.avail_out != 1 || (state.block_state != ISAL_BLOCK_FINISH && state.avail_in != 0)) {
    error = "MSZIP data is corrupt";
    return nullptr;
  }
  stream_input::KeepHistory(history_, out_.data(), outSize, kMaxBlock);
  return out_.data();
}

}  // namespace engine
