#include "zip_format.h"

#include <archive.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "fd_io.h"
#include "libarchive_source.h"
#include "zip_directory.h"
#include "zip_source.h"
#include "zip_writer.h"

namespace engine {

namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kLocalSize = 30;          // a local header's fixed part
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kWindow = 256 << 10;      // local headers are read this much at a time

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

std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Whether the members' data ranges, each from its local header to the end of its
// compressed data, lie apart. Entries that share data (a "zip bomb" of many entries over
// one stream, which writes it again for each) are found here, before anything is written;
// `why` says where. An archive whose directory cannot be read is left to libarchive.
bool MembersApart(int fd, std::string& why) {
  ZipDirectory d;
  std::string ignored;
  if (!FindZipDirectory(fd, d, ignored, false)) return true;
  const std::uint64_t shift = d.At() - d.offset;  // a self-extractor's program, when offsets omit it
  std::vector<std::pair<std::uint64_t, std::uint64_t>> members;  // local header, compressed size
  ForEachZipEntry(
      fd, d,
      [&](std::vector<unsigned char>& entry) {
        std::uint64_t local = 0, compressed = 0;
        if (!ZipEntryRange(entry, local, compressed)) return false;
        members.emplace_back(AddCapped(local, shift), compressed);
        return true;
      },
      ignored);
  std::sort(members.begin(), members.end());
  std::vector<unsigned char> window;
  std::uint64_t windowAt = 0;
  std::uint64_t reached = 0;  // the end of the data seen so far
  for (const auto& [at, compressed] : members) {
    if (at < reached) {
      why = "members share data at byte " + std::to_string(at) +
            " (one stream written again and again): the archive is refused whole";
      return false;
    }
    if (at < windowAt || at + kLocalSize > windowAt + window.size()) {
      windowAt = at;
      window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, d.fileSize - std::min(at, d.fileSize))));
      if (window.size() < kLocalSize || !ReadAt(fd, window.data(), window.size(), at)) window.clear();
    }
    // A damaged or missing local header still has its data after it (libarchive tells).
    const unsigned char* h = window.empty() ? nullptr : window.data() + (at - windowAt);
    const std::uint64_t names = h && ZipGet32(h) == kLocalSig ? ZipGet16(h + 26) + ZipGet16(h + 28) : 0;
    reached = AddCapped(AddCapped(at, kLocalSize + names), compressed);
  }
  return true;
}

// What our reader leaves to libarchive: other methods, encryption, links, damage.
class LibarchiveZipSource : public LibarchiveSource {
 protected:
  void Enable(struct archive* a) override { archive_read_support_format_zip(a); }

  bool Check(const std::string& path, std::string& error) override {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // libarchive says why
    const bool apart = MembersApart(fd, error);
    close(fd);
    return apart;
  }
};

}  // namespace

std::unique_ptr<ItemSource> LibarchiveZipReader() { return std::make_unique<LibarchiveZipSource>(); }

std::unique_ptr<ItemSource> ZipReader() {
  return std::make_unique<ZipSource>(LibarchiveZipReader, MembersApart);
}

const FormatUnit& ZipFormat() {
  static const FormatUnit unit{
      .format = Format::Zip,
      .name = "zip",
      .probe = IsZip,
      .probeTail = HasEndRecord,
      .newReader = ZipReader,
      .newWriter = [](const Request&) { return MakeZipWriter(); },
  };
  return unit;
}

}  // namespace engine
