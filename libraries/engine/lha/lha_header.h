// LHA member headers, levels 0 to 3: the fixed fields, the extended headers that carry the
// name, folder, Unicode name, times, attributes and 64-bit sizes, and the checks each level
// has (byte sum for levels 0 and 1, CRC-16 for 2 and 3). Pure: works on bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lha {

/// One member as its header describes it.
struct Header {
  std::string method;          ///< "-lh5-", "-lhd-", ...
  int level = 0;
  std::uint8_t os = 0;         ///< packer's system: 'M' MS-DOS, 'U' Unix, 'm' Macintosh, 'W' ...
  std::uint64_t packedSize = 0;    ///< bytes of member data (extended headers not included)
  std::uint64_t originalSize = 0;
  std::uint16_t crc = 0;       ///< CRC-16 of the original data
  /// Folder and name as stored, "/" between folders where the header marks them (0xFF);
  /// "\" left as it stands, since it may be a CP932 trail byte.
  std::string rawName;
  bool hasUnicodeName = false;
  std::u16string unicodeName;  ///< from the UTF-16 headers, "/" between folders
  std::int64_t mtime = 0;      ///< seconds since 1970
  std::uint32_t mtimeNanos = 0;
  std::uint16_t dosAttributes = 0;
  bool hasDosAttributes = false;
  std::uint16_t unixMode = 0;  ///< type and permission bits as Unix stores them
  bool hasUnixMode = false;
  std::size_t headerSize = 0;  ///< bytes from the header's start to the member's data

  // The parts the name is assembled from by FinishHeader (extended headers come in any order).
  std::string namePart, folderPart;
  std::u16string unicodeNamePart, unicodeFolderPart;
  bool hasUnicodeNamePart = false, hasWindowsTime = false;
};

/// Bytes to look at before the header's length is known (fewer will do for levels 0-2).
constexpr std::size_t kHeaderPrefix = 28;

/// The most a whole header (extended headers included) may take. Real ones are a few hundred
/// bytes; a larger one is damage, refused before it is held in memory.
constexpr std::size_t kMaxHeaderSize = 1 << 20;

/// The length of the fixed part of the header starting at `p` (`n` bytes available): for
/// levels 0 and 1 the part the byte sum covers, for 2 and 3 the whole header. 0 when the
/// bytes cannot start a header.
std::size_t FixedHeaderLength(const std::uint8_t* p, std::size_t n);

/// Parses the fixed part (FixedHeaderLength bytes). For level 1, `nextExtension` gets the
/// size of the first extended header (0: none), which follows it within the packed size.
/// False with `error` when a check fails or a field is out of range.
bool ParseFixedHeader(const std::uint8_t* p, std::size_t n, Header& h,
                      std::size_t& nextExtension, std::string& error);

/// Applies one level-1 extended header of `n` bytes (type, data, size of the next).
bool ParseLevel1Extension(const std::uint8_t* p, std::size_t n, Header& h,
                          std::size_t& nextExtension, std::string& error);

/// Fills in what the extended headers leave open (the name from its parts); call once all
/// of them were read.
void FinishHeader(Header& h);

/// Seconds since 1970 of an MS-DOS date and time, read in this machine's local time zone.
std::int64_t FromDosTime(std::uint32_t dosTime);

}  // namespace lha
