/*
 * Computes CRC-32 with ISA-L, feeding it at most 1 GiB per call; a zero size skips the loop and
 * returns crc unchanged.
 */
#include <isa-l/crc.h>

#include "crc32.h"

namespace engine {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t n = size > (1ull << 30) ? (1ull << 30) : size;
    crc = crc32_gzip_refl(crc, p, static_cast<std::uint64_t>(n));
    p += n;
    size -= n;
  }
  return crc;
}

}  // namespace engine
