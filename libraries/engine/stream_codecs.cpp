#include "stream_codecs.h"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "stream_input.h"
#include "xz_blocks.h"
#include "xz_status.h"

namespace engine {

using stream_input::Fail;
using stream_input::InBuffer;
using stream_input::kOutChunk;

DecodeStatus DecodeXz(const Pull& pull, const Push& push, unsigned threads, std::string& error) {
  InBuffer in(pull);
  std::vector<std::uint8_t> out(kOutChunk);
  lzma_stream xz = LZMA_STREAM_INIT;
  lzma_mt mt{};
  mt.threads = std::max(threads, 1u);
  mt.flags = LZMA_CONCATENATED;
  // Within this, blocks decode in parallel (each thread holds a block's dictionary, input
  // and whole output: 42 MiB for a block of xz -6 -T2); beyond it liblzma decodes on one
  // thread rather than fail. memlimit_stop is no limit, as for xz itself.
  mt.memlimit_threading = kXzMemoryBudget;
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
    return XzFailure(rc, error);
  }
}

}  // namespace engine
