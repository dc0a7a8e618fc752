// The xz decoder that reads a file block by block from the index at its end, over any bytes
// taken for a whole file: whenever it takes the file, its bytes, status and text must be the
// stream decoder's on the same bytes (which it then runs too); otherwise it must have read
// nothing out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xz_blocks.h"
#include "reader_input.h"

namespace {

// The first kMaxBytes decoded bytes, summed up; more stops the decoder.
struct Outcome {
  static constexpr std::uint64_t kMaxBytes = 8 << 20;
  std::uint64_t total = 0;
  std::uint64_t hash = 1469598103934665603u;
  engine::DecodeStatus status = engine::DecodeStatus::Ok;
  std::string error;

  bool Take(const std::uint8_t* p, std::size_t n) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxBytes - total));
    for (std::size_t i = 0; i < take; ++i) hash = (hash ^ p[i]) * 1099511628211u;
    total += take;
    return total < kMaxBytes;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const engine::ReadAt readAt = [&](std::uint8_t* buf, std::size_t len, std::uint64_t offset) -> long {
    if (offset >= size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size - offset));
    std::memcpy(buf, data + offset, n);
    return static_cast<long>(n);
  };
  Outcome blocks;
  const auto status = engine::DecodeXzBlocks(
      readAt, size, [&](const std::uint8_t* p, std::size_t n) { return blocks.Take(p, n); }, 2,
      blocks.error);
  if (!status) {
    if (blocks.total != 0 || !blocks.error.empty()) std::abort();
    return 0;
  }
  blocks.status = *status;
  Outcome stream;
  fuzz::Pieces in(data, size);
  stream.status = engine::DecodeXz(
      [&](std::uint8_t* buf, std::size_t len) { return static_cast<long>(in.Read(buf, len)); },
      [&](const std::uint8_t* p, std::size_t n) { return stream.Take(p, n); }, 1, stream.error);
  if (blocks.total != stream.total || blocks.hash != stream.hash || blocks.status != stream.status ||
      blocks.error != stream.error) {
    std::abort();
  }
  return 0;
}
