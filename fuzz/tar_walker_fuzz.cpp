// The walk that checks a tar we wrote before it replaces anything: any bytes, fed in pieces
// of sizes taken from the input itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tar_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::TarWalker walker;
  const std::size_t piece = size > 0 ? 1 + data[0] % 64 * 16 : 1;
  for (std::size_t at = 0; at < size; at += piece) {
    if (!walker.Feed(data + at, std::min(piece, size - at))) break;
  }
  std::string why;
  walker.Finish(why);
  return 0;
}
