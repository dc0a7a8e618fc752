#include "zip_format.h"

#include <archive.h>

#include <cstring>

#include "libarchive_source.h"
#include "zip_writer.h"

namespace engine {

namespace {

constexpr std::size_t kEndRecordSize = 22;

// A local header, an end record (empty archive), a spanning marker or a split marker.
bool IsZip(const unsigned char* p, std::size_t n) {
  if (n < 4 || p[0] != 'P' || p[1] != 'K') return false;
  return (p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8) ||
         (p[2] == '0' && p[3] == '0');
}

// Behind a self-extractor's stub a ZIP is found from its end: the end record near the end.
bool HasEndRecord(const unsigned char* tail, std::size_t n) {
  for (std::size_t i = n >= kEndRecordSize ? n - kEndRecordSize + 1 : 0; i-- > 0;) {
    if (std::memcmp(tail + i, "PK\x05\x06", 4) == 0) return true;
  }
  return false;
}

class ZipSource : public LibarchiveSource {
 protected:
  void Enable(struct archive* a) override { archive_read_support_format_zip(a); }
};

}  // namespace

const FormatUnit& ZipFormat() {
  static const FormatUnit unit{
      .format = Format::Zip,
      .name = "zip",
      .probe = IsZip,
      .probeTail = HasEndRecord,
      .newReader = [] { return std::unique_ptr<ItemSource>(std::make_unique<ZipSource>()); },
      .newWriter = [](const Request&) { return MakeZipWriter(); },
  };
  return unit;
}

}  // namespace engine
