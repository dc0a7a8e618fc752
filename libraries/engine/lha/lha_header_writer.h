// Writes LHA member headers of levels 0 to 3, as the reader reads them: the fixed fields,
// then (levels 1-3) extended headers for the name, the folder, the UTF-16 name, the MS-DOS
// attributes, the Unix mode and the time; level 2 and 3 headers carry their own CRC-16.
#pragma once

#include <cstdint>
#include <string>

namespace lha {

/// What a header says about one member.
struct HeaderFields {
  std::string method = "-lh5-";
  int level = 2;
  std::uint8_t os = 'U';
  std::uint64_t packedSize = 0;   ///< member data only
  std::uint64_t originalSize = 0;
  std::uint16_t crc = 0;
  /// Folders and name, "/" between folders; the folder of a "-lhd-" entry ends with "/".
  /// Levels 0 and 1 store it whole with "\" between folders (`rawName`'s bytes as given).
  std::string rawName;
  std::u16string unicodeName;     ///< "/" between folders; empty: no UTF-16 headers
  std::int64_t mtime = 0;         ///< seconds since 1970 (levels 0/1: as MS-DOS local time)
  std::uint16_t dosAttributes = 0x20;
  int unixMode = -1;              ///< -1: no Unix mode header
  /// Levels 2/3: carry the sizes in a 64-bit header too (needed from 4 GB on). Decided before
  /// the sizes are known, so that the header keeps its length when they are filled in.
  bool large = false;
};

/// The header's bytes. Empty when a field does not fit the level (a name over 255 bytes
/// at levels 0/1, sizes over 4 GB without `large`, a header over 64 KB at level 2).
std::string WriteHeader(const HeaderFields& f);

/// The MS-DOS date and time of `seconds` in this machine's local time zone.
std::uint32_t ToDosTime(std::int64_t seconds);

}  // namespace lha
