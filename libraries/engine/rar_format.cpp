#include "rar_format.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "crc32.h"
#include "fd_io.h"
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

// RAR 4 block headers: check value, type, flags, size; file headers go on with their
// sizes, times, method and name.
constexpr unsigned char kMainHeader = 0x73, kFileHeader = 0x74, kEndBlock = 0x7B;
constexpr std::uint16_t kSplitBefore = 0x01, kSplitAfter = 0x02, kLargeSizes = 0x100,
                        kUnicodeName = 0x200, kHasAddedData = 0x8000;
constexpr std::uint16_t kEncryptedHeaders = 0x80;  // in the main header
constexpr std::size_t kBlockSize = 7, kFileFixed = 32;
constexpr std::size_t kMaxStandIns = 200000;  // ~100 bytes each
// Headers are read this much at a time: many small members' headers at once, little of a
// large member's data.
constexpr std::size_t kScanPiece = 8 << 10;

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

  // libarchive's RAR 4 reader takes a file header named as the one before it for the rest
  // of a file split across volumes, even in one volume and without the split flags: the
  // second member loses its name and its data. Such headers are shown to it under a
  // one-character stand-in name (unicode field dropped, check value recomputed), and their
  // real name is given back in MemberName.
  std::vector<Rewrite> Rewrites(int fd, std::uint64_t offset) override;

  std::string MemberName(struct archive_entry* e, std::size_t index) override {
    const char* raw = archive_entry_pathname(e);
    const StandIn at{static_cast<std::uint64_t>(archive_read_header_position(Archive())), 0};
    const auto s = std::lower_bound(standIns_.begin(), standIns_.end(), at);
    if (raw != nullptr && (std::strcmp(raw, "_") == 0 || std::strcmp(raw, "-") == 0) &&
        s != standIns_.end() && s->at == at.at) {
      return s->own ? last_ = std::string(1, s->own) : last_;
    }
    return last_ = LibarchiveSource::MemberName(e, index);
  }

 private:
  struct StandIn {
    std::uint64_t at;  // where libarchive starts reading its header
    char own;          // its real name when that was the stand-in before it, else 0: the
                       // name of the member before it
    bool operator<(const StandIn& o) const { return at < o.at; }
  };
  std::vector<StandIn> standIns_;
  std::string last_;  // the name of the header read last
};

std::vector<LibarchiveSource::Rewrite> RarSource::Rewrites(int fd, std::uint64_t offset) {
  std::vector<Rewrite> rewrites;
  struct stat st {};
  unsigned char marker[kBlockSize];
  if (fstat(fd, &st) != 0 || !ReadAt(fd, marker, sizeof marker, offset) ||
      std::memcmp(marker, "Rar!\x1a\x07\x00", kBlockSize) != 0) {
    return rewrites;
  }
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  std::vector<unsigned char> piece;
  std::uint64_t pieceAt = 0;
  // The bytes [at, at + size) of the file, from the piece in hand or a new one.
  auto bytes = [&](std::uint64_t at, std::size_t size) -> unsigned char* {
    if (at > fileSize || size > fileSize - at) return nullptr;
    if (at < pieceAt || at + size > pieceAt + piece.size()) {
      piece.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(fileSize - at, std::max(kScanPiece, size))));
      pieceAt = at;
      if (!ReadAt(fd, piece.data(), piece.size(), at)) return nullptr;
    }
    return piece.data() + (at - pieceAt);
  };
  std::string previous;          // the name libarchive compares the next one with
  bool previousStandIn = false;  // ... which is a stand-in
  bool previousSplit = false;    // the previous file goes on in the next header
  std::uint64_t previousEnd = 0;
  for (std::uint64_t at = offset + kBlockSize;;) {
    const unsigned char* h = bytes(at, kBlockSize);
    if (h == nullptr) break;
    const unsigned char type = h[2];
    const std::uint16_t flags = Le16(h + 3);
    const std::size_t size = Le16(h + 5);
    if (size < kBlockSize || type == kEndBlock) break;
    if (type == kMainHeader && (flags & kEncryptedHeaders)) break;
    std::uint64_t added = 0;
    if (flags & kHasAddedData) {
      if (size < kBlockSize + 4 || (h = bytes(at, size)) == nullptr) break;
      added = Le32(h + kBlockSize);
    }
    if (type == kFileHeader) {
      const std::size_t nameAt = kFileFixed + ((flags & kLargeSizes) ? 8 : 0);
      unsigned char* f = size >= nameAt ? bytes(at, size) : nullptr;
      if (f == nullptr || nameAt + Le16(f + 26) > size) break;
      if (flags & kLargeSizes) added |= static_cast<std::uint64_t>(Le32(f + kFileFixed)) << 32;
      if (added > fileSize) break;
      const std::size_t nameSize = Le16(f + 26);
      std::string name(reinterpret_cast<const char*>(f + nameAt), nameSize);
      const bool continues = previousSplit && (flags & kSplitBefore);
      if (!previous.empty() && name == previous && !continues && nameSize > 0 &&
          rewrites.size() < kMaxStandIns) {
        // The stand-in: "_" (or "-" for a name starting so), ended by a NUL where it fits.
        std::string header(reinterpret_cast<const char*>(f), size);
        const char stand = name[0] == '_' ? '-' : '_';
        const std::uint16_t plain = flags & ~kUnicodeName;
        header[3] = static_cast<char>(plain & 0xFF);
        header[4] = static_cast<char>(plain >> 8);
        header[nameAt] = stand;
        if (nameSize > 1) header[nameAt + 1] = '\0';
        const std::uint32_t check = Crc32(header.data() + 2, header.size() - 2) & 0xFFFF;
        header[0] = static_cast<char>(check & 0xFF);
        header[1] = static_cast<char>(check >> 8);
        header.resize(nameAt + std::min<std::size_t>(nameSize, 2));
        rewrites.push_back(Rewrite{at - offset, std::move(header)});
        standIns_.push_back(StandIn{previousEnd - offset, previousStandIn ? name[0] : '\0'});
        name.assign(1, stand);
        previousStandIn = true;
      } else {
        previousStandIn = false;
      }
      previous = std::move(name);
      previousSplit = flags & kSplitAfter;
      previousEnd = at + size + added;
    }
    if (added > fileSize) break;
    at += size + added;
  }
  return rewrites;
}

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
