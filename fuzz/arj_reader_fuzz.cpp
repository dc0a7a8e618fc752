// Our ARJ reader from memory: the main header, then every member's header and data, with
// damaged members passed over as the engine passes over them. The source hands the bytes out
// in pieces whose size follows the input's length, so that refills fall anywhere.
#include <cstddef>
#include <cstdint>
#include <string>

#include "arj_reader.h"
#include "reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces input(data, size);
  arj::Reader reader([&](void* buf, std::size_t len) { return input.Read(buf, len); });
  std::string error;
  if (!reader.Open(error)) return 0;
  fuzz::Drain drain;
  for (unsigned index = 0;; ++index) {
    arj::Header h;
    bool end = false;
    if (!reader.Next(h, end, error) || end) break;
    arj::ModifiedTime(h);
    if (index % 2 == 1) {
      // Every other member only passed over, as listing does.
      if (!reader.Skip(error)) break;
      continue;
    }
    reader.Extract([&](const std::uint8_t* p, std::size_t n) { return drain.Take(p, n); }, error);
    if (drain.Full()) break;
  }
  return 0;
}
