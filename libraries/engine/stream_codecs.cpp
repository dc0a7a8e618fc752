#include "stream_codecs.h"

#include <isa-l/igzip_lib.h>
#include <lzma.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace engine {

namespace {

constexpr std::size_t kInChunk = 256 * 1024;
constexpr std::size_t kOutChunk = 1 << 20;

// Compressed input in a buffer refilled through the pull.
class InBuffer {
 public:
  explicit InBuffer(const Pull& pull) : pull_(pull), buf_(kInChunk) {}
  // Refills when empty; false at the end of the input (or on a read error: Failed()).
  bool Refill() {
    if (pos_ < end_) return true;
    const long n = pull_(buf_.data(), buf_.size());
    if (n < 0) failed_ = true;
    pos_ = 0;
    end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return end_ > 0;
  }
  std::uint8_t* Data() { return buf_.data() + pos_; }
  std::size_t Size() const { return end_ - pos_; }
  void Consume(std::size_t n) { pos_ += n; }
  bool Failed() const { return failed_; }

 private:
  const Pull& pull_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool failed_ = false;
};

DecodeStatus Fail(DecodeStatus status, const char* text, std::string& error) {
  error = text;
  return status;
}

}  // namespace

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

DecodeStatus DecodeXz(const Pull& pull, const Push& push, unsigned threads, std::string& error) {
  InBuffer in(pull);
  std::vector<std::uint8_t> out(kOutChunk);
  lzma_stream xz = LZMA_STREAM_INIT;
  lzma_mt mt{};
  mt.threads = std::max(threads, 1u);
  mt.flags = LZMA_CONCATENATED;
  // Within this, blocks decode in parallel; beyond it liblzma decodes on one thread rather
  // than fail, and memlimit_stop is no limit at all: xz's own defaults for decoding.
  mt.memlimit_threading = 48ull << 20;
  mt.memlimit_stop = UINT64_MAX;
  if (lzma_stream_decoder_mt(&xz, &mt) != LZMA_OK) {
    return Fail(DecodeStatus::Corrupt, "cannot start the xz decoder", error);
  }
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&xz, lzma_end);
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (xz.avail_in == 0 && action == LZMA_RUN) {
      if (in.Refill()) {
        xz.next_in = in.Data();
        xz.avail_in = in.Size();
        in.Consume(in.Size());
      } else {
        if (in.Failed()) return Fail(DecodeStatus::ReadError, "cannot read the archive", error);
        action = LZMA_FINISH;
      }
    }
    xz.next_out = out.data();
    xz.avail_out = out.size();
    const lzma_ret rc = lzma_code(&xz, action);
    const std::size_t produced = out.size() - xz.avail_out;
    if (produced > 0 && !push(out.data(), produced)) return DecodeStatus::Stopped;
    if (rc == LZMA_STREAM_END) return DecodeStatus::Ok;
    if (rc == LZMA_OK || (rc == LZMA_BUF_ERROR && produced > 0)) continue;
    switch (rc) {
      case LZMA_BUF_ERROR:
        return Fail(DecodeStatus::Truncated, "xz data ends early", error);
      case LZMA_DATA_ERROR:
        return Fail(DecodeStatus::Corrupt, "xz data is corrupt", error);
      case LZMA_FORMAT_ERROR:
        return Fail(DecodeStatus::Corrupt, "not xz data", error);
      case LZMA_MEM_ERROR:
        return Fail(DecodeStatus::Corrupt, "out of memory", error);
      default:
        return Fail(DecodeStatus::Corrupt, "xz data is corrupt or unsupported", error);
    }
  }
}

}  // namespace engine
