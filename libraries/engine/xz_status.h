// How liblzma's answers read as the xz decoders' results: one wording whichever decoder,
// the stream's or the blocks', met the fault.
#pragma once

#include <lzma.h>

#include <string>

#include "stream_input.h"

namespace engine {

/// The status and text of a failed lzma_code (anything but LZMA_OK and LZMA_STREAM_END).
inline DecodeStatus XzFailure(lzma_ret rc, std::string& error) {
  using stream_input::Fail;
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

}  // namespace engine
