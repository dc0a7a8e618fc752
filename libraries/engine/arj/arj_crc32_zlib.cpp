// The ARJ reader's CRC-32 through zlib, for the self-extractors (linked statically, and
// ISA-L has no static library here).
#include <zlib.h>

#include "arj_crc32.h"

namespace arj {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    const uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    crc = static_cast<std::uint32_t>(crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}

}  // namespace arj
