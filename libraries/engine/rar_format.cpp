#include "rar_format.h"

#include <archive.h>

#include <cstring>

#include "crc32.h"
#include "libarchive_source.h"

namespace engine {

namespace {

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The signature and the main header after it, whose check value must hold.
bool IsRar(const unsigned char* p, std::size_t n) {
  if (n >= 7 + 13 && std::memcmp(p, "Rar!\x1a\x07\x00", 7) == 0) {
    // Version 4: type 0x73, its CRC the low half of a CRC-32.
    const unsigned char* h = p + 7;
    const std::size_t size = Le16(h + 5);
    if (h[2] != 0x73 || size < 7 || n < 7 + size) return false;
    return (Crc32(h + 2, size - 2) & 0xFFFF) == Le16(h);
  }
  if (n >= 8 + 7 && std::memcmp(p, "Rar!\x1a\x07\x01\x00", 8) == 0) {
    // Version 5: CRC-32 of a header whose size is a variable-length number.
    const unsigned char* h = p + 8;
    std::size_t size = 0, len = 0;
    for (int shift = 0; len < 3; shift += 7) {
      const unsigned char b = h[4 + len++];
      size |= static_cast<std::size_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    if (size == 0 || n < 8 + 4 + len + size) return false;
    return Crc32(h + 4, len + size) == Le32(h);
  }
  return false;
}

class RarSource : public LibarchiveSource {
 public:
  bool HardlinksPossible() const override {
    return archive_format(Archive()) == ARCHIVE_FORMAT_RAR_V5;
  }

 protected:
  void Enable(struct archive* a) override {
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
  }
};

}  // namespace

const FormatUnit& RarFormat() {
  static const FormatUnit unit{
      .format = Format::Rar,
      .name = "rar",
      .probe = IsRar,
      .inSelfExtractor = true,
      .newReader = [] { return std::unique_ptr<ItemSource>(std::make_unique<RarSource>()); },
  };
  return unit;
}

}  // namespace engine
