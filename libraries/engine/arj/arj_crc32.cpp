#include "arj_crc32.h"

#include <isa-l/crc.h>

namespace arj {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  // ISA-L's carry-less multiply CRC is the zlib CRC-32 at a tenth of its cost per byte.
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t n = size > (1ull << 30) ? (1ull << 30) : size;
    crc = crc32_gzip_refl(crc, p, static_cast<std::uint64_t>(n));
    p += n;
    size -= n;
  }
  return crc;
}

}  // namespace arj
