#include "lha_header.h"

#include <cstring>
#include <ctime>

#include "lha_crc16.h"

namespace lha {
namespace {

// Offsets shared by every level.
enum : std::size_t {
  kSize = 0,          // levels 0/1: 1 byte, the bytes after the first two; 2: 2 bytes, all
  kSum = 1,           // levels 0/1: byte sum of the bytes after the first two
  kMethod = 2,        // 5 bytes, "-lh5-"
  kPackedSize = 7,    // 4 bytes; level 1: extended headers included
  kOriginalSize = 11,
  kTime = 15,         // levels 0/1: MS-DOS date and time; 2/3: seconds since 1970
  kAttribute = 19,    // level 0: MS-DOS attributes; others 0x20
  kLevel = 20,
  kNameLength = 21,   // levels 0/1: 1 byte, then the name, then the data CRC
  kName = 22,
  kCrc2 = 21,         // levels 2/3: data CRC
  kOs2 = 23,          // levels 2/3: packer's system
  kNextSize2 = 24,    // level 2: size of the first extended header (2 bytes)
  kTotalSize3 = 24,   // level 3: the whole header's size (4 bytes)
  kNextSize3 = 28,    // level 3: size of the first extended header (4 bytes)
  kFixed2 = 26,
  kFixed3 = 32,
};

// Extended header types.
enum : std::uint8_t {
  kExtCommon = 0x00,      // the header's own CRC-16
  kExtName = 0x01,
  kExtFolder = 0x02,      // folders separated by 0xFF
  kExtDosAttributes = 0x40,
  kExtWindowsTimes = 0x41,  // creation, modification, access as Windows file times
  kExtSizes64 = 0x42,     // packed and original size, 8 bytes each
  kExtUnicodeName = 0x44,   // UTF-16LE
  kExtUnicodeFolder = 0x45,
  kExtUnixMode = 0x50,
  kExtUnixTime = 0x54,
};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

bool Fail(std::string& error, const char* text) {
  error = text;
  return false;
}

std::string Bytes(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::u16string Utf16(const std::uint8_t* p, std::size_t n) {
  std::u16string s;
  for (std::size_t i = 0; i + 1 < n; i += 2) s += static_cast<char16_t>(Le16(p + i));
  return s;
}

// Applies the data of one extended header (not its type and size fields).
bool ApplyExtension(std::uint8_t type, const std::uint8_t* d, std::size_t n, Header& h,
                    std::string& error) {
  switch (type) {
    case kExtName:
      h.namePart = Bytes(d, n);
      break;
    case kExtFolder:
      h.folderPart = Bytes(d, n);
      break;
    case kExtUnicodeName:
      h.unicodeNamePart = Utf16(d, n);
      h.hasUnicodeNamePart = true;
      break;
    case kExtUnicodeFolder:
      h.unicodeFolderPart = Utf16(d, n);
      break;
    case kExtDosAttributes:
      if (n >= 2) {
        h.dosAttributes = Le16(d);
        h.hasDosAttributes = true;
      }
      break;
    case kExtUnixMode:
      if (n >= 2) {
        h.unixMode = Le16(d);
        h.hasUnixMode = true;
      }
      break;
    case kExtUnixTime:
      if (n >= 4 && !h.hasWindowsTime) h.mtime = Le32(d);
      break;
    case kExtWindowsTimes:
      if (n >= 24) {
        // 100 ns steps since 1601 (UTC); 0 means unknown.
        const std::uint64_t ft = Le64(d + 8);
        constexpr std::uint64_t kTicks = 10000000, kEpochGap = 11644473600ULL;
        if (ft != 0) {
          h.mtime = static_cast<std::int64_t>(ft / kTicks) - static_cast<std::int64_t>(kEpochGap);
          h.mtimeNanos = static_cast<std::uint32_t>(ft % kTicks) * 100;
          h.hasWindowsTime = true;
        }
      }
      break;
    case kExtSizes64:
      if (n >= 16) {
        h.packedSize = Le64(d);
        h.originalSize = Le64(d + 8);
      }
      break;
    default:
      break;  // comments, owners, and what we do not know
  }
  (void)error;
  return true;
}

// Reads the chain of extended headers of a level 2 or 3 header held whole in p[0, n), from
// `at`, each ending with the size of the next in `width` bytes; checks the header's CRC-16
// when the common header carries one.
bool ParseChain(const std::uint8_t* p, std::size_t n, std::size_t at, std::size_t next,
                std::size_t width, Header& h, std::string& error) {
  std::size_t crcAt = 0;
  while (next != 0) {
    if (next < 1 + width || next > n - at) return Fail(error, "corrupt archive: bad extended header size");
    const std::uint8_t type = p[at];
    const std::uint8_t* data = p + at + 1;
    const std::size_t dataSize = next - 1 - width;
    if (type == kExtCommon && dataSize >= 2) crcAt = at + 1;
    if (!ApplyExtension(type, data, dataSize, h, error)) return false;
    at += next;
    next = width == 2 ? Le16(p + at - 2) : Le32(p + at - 4);
  }
  if (crcAt != 0) {
    const std::uint8_t zero[2] = {0, 0};
    std::uint16_t crc = Crc16(p, crcAt);
    crc = Crc16(zero, 2, crc);
    crc = Crc16(p + crcAt + 2, n - crcAt - 2, crc);
    if (crc != Le16(p + crcAt)) return Fail(error, "corrupt archive: header CRC error");
  }
  return true;
}

void SetCommon(const std::uint8_t* p, Header& h) {
  h.method = Bytes(p + kMethod, 5);
  h.packedSize = Le32(p + kPackedSize);
  h.originalSize = Le32(p + kOriginalSize);
  h.level = p[kLevel];
}

}  // namespace

std::int64_t FromDosTime(std::uint32_t dosTime) {
  std::tm tm{};
  tm.tm_sec = static_cast<int>((dosTime & 0x1F) * 2);
  tm.tm_min = static_cast<int>((dosTime >> 5) & 0x3F);
  tm.tm_hour = static_cast<int>((dosTime >> 11) & 0x1F);
  tm.tm_mday = static_cast<int>((dosTime >> 16) & 0x1F);
  tm.tm_mon = static_cast<int>((dosTime >> 21) & 0x0F) - 1;
  tm.tm_year = static_cast<int>((dosTime >> 25) & 0x7F) + 80;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

std::size_t FixedHeaderLength(const std::uint8_t* p, std::size_t n) {
  if (n < kName || p[kMethod] != '-' || p[kMethod + 4] != '-') return 0;
  switch (p[kLevel]) {
    case 0:
    case 1:
      return p[kSize] == 0 ? 0 : std::size_t{p[kSize]} + 2;
    case 2:
      return Le16(p + kSize) < kFixed2 ? 0 : Le16(p + kSize);
    case 3: {
      if (n < kTotalSize3 + 4 || Le16(p + kSize) != 4) return 0;
      const std::uint32_t total = Le32(p + kTotalSize3);
      return total < kFixed3 || total > kMaxHeaderSize ? 0 : total;
    }
    default:
      return 0;
  }
}

bool ParseFixedHeader(const std::uint8_t* p, std::size_t n, Header& h,
                      std::size_t& nextExtension, std::string& error) {
  h = Header{};
  nextExtension = 0;
  if (n < kName) return Fail(error, "corrupt archive: header too short");
  SetCommon(p, h);
  h.headerSize = n;
  if (h.level <= 1) {
    unsigned sum = 0;
    for (std::size_t i = 2; i < n; ++i) sum += p[i];
    if ((sum & 0xFF) != p[kSum]) return Fail(error, "corrupt archive: header checksum error");
    const std::size_t nameLength = p[kNameLength];
    const std::size_t crcAt = kName + nameLength;
    if (crcAt + 2 > n || (h.level == 1 && crcAt + 5 > n)) {
      return Fail(error, "corrupt archive: name longer than its header");
    }
    h.namePart = Bytes(p + kName, nameLength);
    h.crc = Le16(p + crcAt);
    h.mtime = FromDosTime(Le32(p + kTime));
    if (h.level == 0) {
      h.dosAttributes = p[kAttribute];
      h.hasDosAttributes = true;
      // LHa for Unix adds its system, a version, the time in Unix form and the mode.
      const std::size_t extra = n - (crcAt + 2);
      if (extra >= 1) h.os = p[crcAt + 2];
      if (h.os == 'U' && extra >= 12) {
        h.mtime = Le32(p + crcAt + 4);
        h.unixMode = Le16(p + crcAt + 8);
        h.hasUnixMode = true;
      }
    } else {
      h.os = p[crcAt + 2];
      nextExtension = Le16(p + n - 2);
    }
    return true;
  }
  h.crc = Le16(p + kCrc2);
  h.os = p[kOs2];
  h.mtime = Le32(p + kTime);
  if (h.level == 2) {
    if (n < kFixed2) return Fail(error, "corrupt archive: header too short");
    return ParseChain(p, n, kFixed2, Le16(p + kNextSize2), 2, h, error);
  }
  if (n < kFixed3) return Fail(error, "corrupt archive: header too short");
  return ParseChain(p, n, kFixed3, Le32(p + kNextSize3), 4, h, error);
}

bool ParseLevel1Extension(const std::uint8_t* p, std::size_t n, Header& h,
                          std::size_t& nextExtension, std::string& error) {
  if (n < 3) return Fail(error, "corrupt archive: bad extended header size");
  if (!ApplyExtension(p[0], p + 1, n - 3, h, error)) return false;
  nextExtension = Le16(p + n - 2);
  return true;
}

void FinishHeader(Header& h) {
  // 0xFF separates folders in the folder header; it is no CP932 or UTF-8 byte.
  std::string raw = h.folderPart;
  if (!raw.empty() && raw.back() != '\xFF' && raw.back() != '/' && raw.back() != '\\') raw += '\xFF';
  raw += h.namePart;
  for (char& c : raw) {
    if (c == '\xFF') c = '/';
  }
  h.rawName = std::move(raw);
  h.hasUnicodeName = h.hasUnicodeNamePart;
  if (h.hasUnicodeName) {
    std::u16string u = h.unicodeFolderPart;
    if (!u.empty() && u.back() != u'\xFFFF' && u.back() != u'/' && u.back() != u'\\') u += u'/';
    u += h.unicodeNamePart;
    for (char16_t& c : u) {
      if (c == u'\xFFFF' || c == u'\\') c = u'/';
    }
    h.unicodeName = std::move(u);
  }
}

}  // namespace lha
