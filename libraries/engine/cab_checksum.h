// The checksum of a cabinet's data block (CFDATA), shared by its reader and its writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

/// The block's bytes as little-endian 32-bit words XORed together (a last partial word taken
/// most significant byte first), seeded with `seed`; a block's checksum covers its data, then
/// its two size fields.
inline std::uint32_t CabChecksum(const unsigned char* p, std::size_t n, std::uint32_t seed) {
  std::uint32_t sum = seed;
  for (; n >= 4; p += 4, n -= 4) {
    sum ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  std::uint32_t rest = 0;
  for (std::size_t i = 0; i < n; ++i) rest = rest << 8 | p[i];
  return sum ^ rest;
}

}  // namespace engine
