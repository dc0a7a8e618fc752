// Our LHA reader from memory: every member's header and data, damaged members passed over as
// the engine passes over them, and the search for an archive behind a self-extractor. The
// source hands the bytes out in pieces whose size follows the input's length, so that refills
// fall anywhere; odd lengths get a seekable source (Mac members looked at twice), even ones
// a forward-only one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lha_reader.h"
#include "reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t start = std::min(lha::FindFirstHeader(data, size), size);
  fuzz::Pieces input(data, size, start);
  lha::SeekFn seek;
  if (size % 2 == 1) {
    seek = [&](std::uint64_t at) {
      if (at > size - start) return false;
      input.pos = start + static_cast<std::size_t>(at);
      return true;
    };
  }
  lha::Reader reader([&](void* buf, std::size_t len) { return input.Read(buf, len); }, seek);
  fuzz::Drain drain;
  for (unsigned index = 0;; ++index) {
    lha::Header h;
    std::string error;
    const lha::Status s = reader.Next(h, error);
    if (s != lha::Status::Ok) break;
    if (index % 3 == 1) continue;  // passed over, as listing does
    const auto sink = [&](const std::uint8_t* p, std::size_t n) { return drain.Take(p, n); };
    const lha::Status e = index % 3 == 2 ? reader.CopyData(sink, error) : reader.Extract(sink, error);
    if (drain.Full() || e == lha::Status::Truncated) break;
  }
  return 0;
}
