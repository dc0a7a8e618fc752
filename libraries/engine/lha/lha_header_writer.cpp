/*
 * Turns a HeaderFields record into the bytes of one LHA member header. Levels 0 and 1 write a
 * fixed part guarded by a one-byte sum. Level 1 adds a chain of Unix-mode and time headers that
 * counts toward the packed size. Levels 2 and 3 chain the headers Extensions lists behind a CRC
 * placeholder, then patch in the total length and, last, the CRC-16 over the finished bytes.
 */
#include "lha_header_writer.h"

#include <ctime>
#include <vector>

#include "lha_crc16.h"

namespace lha {
namespace {

// Little-endian and cut to `bytes`: Le(0x1234, 2) is 0x34 0x12, and Le(0x10000, 2) is two zero
// bytes.
std::string Le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

struct Extension {
  std::uint8_t type;
  std::string data;
};

// Splits "a/b/c.txt" into the folder part "a/b/" and the name "c.txt".
template <typename S>
void Split(const S& path, S& folder, S& name) {
  // Without a slash the folder is empty and the whole path is the name.
  const auto slash = path.rfind(static_cast<typename S::value_type>('/'));
  folder = slash == S::npos ? S() : path.substr(0, slash + 1);
  name = slash == S::npos ? path : path.substr(slash + 1);
}

// The name header 0x01 is listed even for an empty name; the time is not listed, since levels 2
// and 3 keep it in the fixed part.
std::vector<Extension> Extensions(const HeaderFields& f) {
  std::vector<Extension> exts;
  std::string folder, name;
  Split(f.rawName, folder, name);
  exts.push_back({0x01, name});
  if (!folder.empty()) {
    for (char& c : folder) {
      // Folder separators become 0xFF, the mark the reader turns back into "/".
      if (c == '/') c = '\xFF';
    }
    exts.push_back({0x02, folder});
  }
  if (!f.unicodeName.empty()) {
    std::u16string ufolder, uname;
    Split(f.unicodeName, ufolder, uname);
    std::string bytes;
    for (char16_t c : uname) bytes += Le(c, 2);
    exts.push_back({0x44, bytes});
    if (!ufolder.empty()) {
      bytes.clear();
      // U+FFFF between folders, as 0xFF in the plain folder header: libarchive refuses "\\" here.
      for (char16_t c : ufolder) bytes += Le(c == u'/' ? u'\xFFFF' : c, 2);
      exts.push_back({0x45, bytes});
    }
  }
  exts.push_back({0x40, Le(f.dosAttributes, 2)});
  if (f.large) exts.push_back({0x42, Le(f.packedSize, 8) + Le(f.originalSize, 8)});
  if (f.unixMode >= 0) exts.push_back({0x50, Le(static_cast<std::uint32_t>(f.unixMode), 2)});
  return exts;
}

}  // namespace

std::uint32_t ToDosTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
  // The 7-bit year field ends at 1980 + 127, which is tm_year 207.
  if (tm.tm_year > 207) tm.tm_year = 207;
  // Fields from bit 25 down are year-1980, month, day, hour, minute and seconds/2, so 2000-03-04
  // 05:06:08 packs 20, 3, 4, 5, 6 and 4.
  return static_cast<std::uint32_t>((tm.tm_year - 80) << 25 | (tm.tm_mon + 1) << 21 | tm.tm_mday << 16 |
                                    tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

std::string WriteHeader(const HeaderFields& f) {
  const bool fits = f.packedSize <= 0xFFFFFFFFu && f.originalSize <= 0xFFFFFFFFu;
  // Sizes over 32 bits need the 64-bit header, which only levels 2 and 3 carry.
  if ((!fits && !(f.large && f.level >= 2)) || f.method.size() != 5) return {};
  const std::string sizes = Le(f.packedSize & 0xFFFFFFFFu, 4) + Le(f.originalSize & 0xFFFFFFFFu, 4);
  if (f.level <= 1) {
    std::string name = f.rawName;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    std::string exts;
    if (f.level == 1) {
      // Level 1 keeps the name in the fixed part; only the Unix mode and time follow.
      std::vector<Extension> list;
      if (f.unixMode >= 0) list.push_back({0x50, Le(static_cast<std::uint32_t>(f.unixMode), 2)});
      list.push_back({0x54, Le(static_cast<std::uint64_t>(f.mtime), 4)});
      // Each extended header is type, data and the 2-byte size of the next one, and that size
      // counts the type and size field too: a Unix mode header is 1 + 2 + 2 = 5 bytes, and the
      // last one says 0.
      for (std::size_t i = 0; i < list.size(); ++i) {
        exts += static_cast<char>(list[i].type) + list[i].data +
                Le(i + 1 < list.size() ? list[i + 1].data.size() + 3 : 0, 2);
      }
      name = name.substr(0, 255);
      const std::string first = Le(list[0].data.size() + 3, 2);
      // The packed size includes the extended headers, which the reader subtracts again.
      const std::string body = f.method + Le(f.packedSize + exts.size(), 4) + Le(f.originalSize, 4) +
                               Le(ToDosTime(f.mtime), 4) + "\x20\x01" + static_cast<char>(name.size()) +
                               name + Le(f.crc, 2) + static_cast<char>(f.os) + first;
      if (f.rawName.size() > 255 || body.size() > 255 || f.packedSize + exts.size() > 0xFFFFFFFFu) return {};
      // Sum of the body's bytes; the cast to char keeps it modulo 256.
      unsigned sum = 0;
      for (unsigned char c : body) sum += c;
      return static_cast<char>(body.size()) + std::string(1, static_cast<char>(sum)) + body + exts;
    }
    const std::string body = f.method + sizes + Le(ToDosTime(f.mtime), 4) +
                             static_cast<char>(f.dosAttributes) + std::string(1, '\0') +
                             static_cast<char>(name.size()) + name + Le(f.crc, 2);
    if (name.size() > 255 || body.size() > 255) return {};
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return static_cast<char>(body.size()) + std::string(1, static_cast<char>(sum)) + body;
  }
  const int w = f.level == 2 ? 2 : 4;
  std::vector<Extension> exts = Extensions(f);
  // The common header 0x00 goes first; its two zero bytes hold the place of the CRC-16.
  exts.insert(exts.begin(), Extension{0x00, Le(0, 2)});
  std::string chain;
  for (std::size_t i = 0; i < exts.size(); ++i) {
    chain += static_cast<char>(exts[i].type) + exts[i].data +
             Le(i + 1 < exts.size() ? exts[i + 1].data.size() + 1 + w : 0, w);
  }
  const std::string first = Le(exts[0].data.size() + 1 + w, w);
  // Level 3 puts 4 in the first two bytes and its length in four bytes at offset 24; the time here
  // is plain Unix seconds.
  std::string h = Le(f.level == 2 ? 0 : 4, 2) + f.method + sizes + Le(static_cast<std::uint64_t>(f.mtime), 4) +
                  "\x20" + static_cast<char>(f.level) + Le(f.crc, 2) + static_cast<char>(f.os) +
                  (f.level == 3 ? Le(0, 4) : std::string()) + first + chain;
  if (f.level == 2) {
    // A header whose size has a low byte of 0 would read as the end mark: pad it by one.
    if ((h.size() & 0xFF) == 0) h += '\0';
    if (h.size() > 0xFFFF) return {};
    h.replace(0, 2, Le(h.size(), 2));
  } else {
    h.replace(24, 4, Le(h.size(), 4));
  }
  // The common header's type byte follows 24 fixed bytes and the first size field, which puts it
  // at 26 at level 2 and at 24 + 4 + 4 = 32 at level 3. The CRC is taken with that field still
  // zero and the length already in place.
  const std::size_t crcAt = (f.level == 2 ? 26 : 32) + 1;
  h.replace(crcAt, 2, Le(Crc16(h.data(), h.size()), 2));
  return h;
}

}  // namespace lha
