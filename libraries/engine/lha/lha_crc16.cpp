/*
 * Computes LHA's reflected CRC-16 eight bytes per step, using eight lookup tables built once at
 * startup; any tail bytes go one at a time through the first table.
 */
#include "lha_crc16.h"

#include <array>
#include <cstring>

namespace lha {
namespace {

// Eight tables, so that eight bytes are folded in per step (every member's data passes here).
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

Tables MakeTables() {
  Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    // Eight reflected shifts by 0xA001 give the CRC of the single byte i.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[0][i] = static_cast<std::uint16_t>(c);
  }
  for (unsigned i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      const std::uint16_t prev = t[k - 1][i];
      // Table k holds the CRC of byte i followed by k zero bytes.
      t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}

const Tables kTables = MakeTables();

}  // namespace

std::uint16_t Crc16(const void* data, std::size_t size, std::uint16_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  unsigned c = crc;
  while (size >= 8) {
    // The 16-bit CRC overlaps only bytes 0 and 1, so it is XORed into them; byte 0 still has seven
    // bytes to pass, so it uses table 7.
    const unsigned lo = c ^ (p[0] | p[1] << 8);
    c = kTables[7][lo & 0xFF] ^ kTables[6][lo >> 8] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^
        kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return static_cast<std::uint16_t>(c);
}

}  // namespace lha
