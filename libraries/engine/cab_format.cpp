#include "cab_format.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cab_source.h"
#include "cab_writer.h"
#include "libarchive_source.h"

namespace engine {

namespace {

// Cabinet header and file-table layout.
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFilesOffsetAt = 16;  // u32: where the file table starts
constexpr std::size_t kVersionAt = 24;      // u8 minor, u8 major: 1.3
constexpr std::size_t kFileCountAt = 28;    // u16: entries in the file table
constexpr std::size_t kFileFixedSize = 16;  // size, offset, folder, date, time, attributes
constexpr std::size_t kMaxName = 256;       // names are NUL-ended and at most this long

std::uint32_t Le(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Signature, zero reserved field, version 1.3.
bool IsCab(const unsigned char* p, std::size_t n) {
  return n >= kHeaderSize && std::memcmp(p, "MSCF\0\0\0\0", 8) == 0 && p[kVersionAt] == 3 &&
         p[kVersionAt + 1] == 1;
}

// What our reader leaves to libarchive: LZX and Quantum, cabinet sets, reserved areas.
class LibarchiveCabSource : public LibarchiveSource {
 protected:
  void Enable(struct archive* a) override { archive_read_support_format_cab(a); }

  std::string MemberName(struct archive_entry* e, std::size_t index) override {
    if (archive_entry_pathname(e) == nullptr) {
      if (!namesRead_) {
        stored_ = ReadCabNames(Path(), Offset());
        namesRead_ = true;
      }
      if (index < stored_.size() && !stored_[index].empty()) return Names().Decode(stored_[index]);
    }
    return LibarchiveSource::MemberName(e, index);
  }

 private:
  std::vector<std::string> stored_;  // read when libarchive first lost a name
  bool namesRead_ = false;
};

}  // namespace

std::vector<std::string> ReadCabNames(const std::string& path, std::uint64_t offset) {
  std::vector<std::string> names;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return names;
  unsigned char header[kHeaderSize];
  if (pread(fd, header, sizeof header, static_cast<off_t>(offset)) == kHeaderSize &&
      std::memcmp(header, "MSCF", 4) == 0) {
    const std::uint32_t count = Le(header + kFileCountAt, 2);
    off_t at = static_cast<off_t>(offset + Le(header + kFilesOffsetAt, 4));
    unsigned char entry[kFileFixedSize + kMaxName + 1];
    for (std::uint32_t i = 0; i < count; ++i) {
      const ssize_t n = pread(fd, entry, sizeof entry, at);
      if (n <= static_cast<ssize_t>(kFileFixedSize)) break;
      const char* name = reinterpret_cast<const char*>(entry + kFileFixedSize);
      const std::size_t len = strnlen(name, static_cast<std::size_t>(n) - kFileFixedSize);
      if (len == static_cast<std::size_t>(n) - kFileFixedSize) break;  // no NUL: broken
      names.emplace_back(name, len);
      at += static_cast<off_t>(kFileFixedSize + len + 1);
    }
  }
  close(fd);
  return names;
}

std::unique_ptr<ItemSource> LibarchiveCabReader() {
  return std::make_unique<LibarchiveCabSource>();
}

std::unique_ptr<ItemSource> CabReader() { return std::make_unique<CabSource>(LibarchiveCabReader); }

const FormatUnit& CabFormat() {
  static const FormatUnit unit{
      .format = Format::Cab,
      .name = "cab",
      .probe = IsCab,
      .inSelfExtractor = true,
      .newReader = CabReader,
      .newWriter = [](const Request&) { return MakeCabWriter(); },
  };
  return unit;
}

}  // namespace engine
