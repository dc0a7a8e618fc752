// The walk over RAR block headers from memory (version 4 and 5, a self-extractor's stub
// before the signature when the input starts with "MZ"): whatever it answers must describe
// the input, for the members' readers trust it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rar_layout.h"

namespace {
volatile std::uint64_t nameBytes;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t start = 0;
  if (size >= 2 && std::memcmp(data, "MZ", 2) == 0) {
    const void* sig = memmem(data, size, "Rar!\x1a\x07", 6);
    if (sig != nullptr) start = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(sig) - data);
  }
  std::uint64_t names = 0;
  const engine::rar::Layout l = engine::rar::ReadLayout(
      data, size, start, [&](const engine::rar::FileBlock& f) { names += f.name.size(); });
  nameBytes = names;
  if (!l.apart) {
    if (!l.files.empty()) std::abort();
    return 0;
  }
  // Members read apart: head, each header and data in turn, the end block, all in the input.
  std::uint64_t at = l.headEnd;
  if (l.headEnd <= start) std::abort();
  for (const engine::rar::FileBlock& f : l.files) {
    if (f.at < at || f.headerSize == 0 || f.headerSize > size || f.dataSize > size ||
        f.at + f.headerSize + f.dataSize > size) {
      std::abort();
    }
    at = f.at + f.headerSize + f.dataSize;
  }
  if (l.endAt < at || l.endAt + l.endSize > size) std::abort();
  return 0;
}
