/*
 * Computes CRC-32 through zlib's crc32_z, returning crc untouched for an empty piece.
 */
#include <zlib.h>

#include "crc32.h"

namespace engine {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  if (size == 0) return crc;
  return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

}  // namespace engine
