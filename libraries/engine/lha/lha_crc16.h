// CRC-16 as LHA uses it for member data and level 2/3 headers (polynomial 0x8005,
// reflected, starting from 0).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lha {

/// CRC-16 of `size` bytes continuing from `crc` (0 to start). A (nullptr, 0) call returns
/// `crc` unchanged.
std::uint16_t Crc16(const void* data, std::size_t size, std::uint16_t crc = 0);

}  // namespace lha
