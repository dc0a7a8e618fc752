#include "zip_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fd_io.h"

namespace engine {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56;
constexpr std::size_t kPiece = 1 << 20;  // the directory is read this much at a time
constexpr std::uint32_t kOverflow = 0xFFFFFFFFu;

// The record at `p` (the file's bytes from `at` on) read into `d`, with its ZIP64 record
// when a locator stands before it; false when it does not describe a directory before it.
bool ReadEnd(int fd, const unsigned char* p, std::uint64_t at, ZipDirectory& d) {
  d.endAt = at;
  d.end64At = 0;
  d.entries = ZipGet16(p + 10);
  d.size = ZipGet32(p + 12);
  d.offset = ZipGet32(p + 16);
  if (at >= kLocatorSize) {
    unsigned char loc[kLocatorSize], rec[kEnd64Size];
    if (ReadAt(fd, loc, sizeof loc, at - kLocatorSize) && ZipGet32(loc) == kLocatorSig) {
      // The ZIP64 record sits right before its locator (it may carry extra data we keep).
      if (at < kLocatorSize + kEnd64Size) return false;
      d.end64At = at - kLocatorSize - kEnd64Size;
      if (!ReadAt(fd, rec, sizeof rec, d.end64At) || ZipGet32(rec) != kEnd64Sig) return false;
      d.entries = ZipGet64(rec + 32);
      d.size = ZipGet64(rec + 40);
      d.offset = ZipGet64(rec + 48);
    }
  }
  const std::uint64_t dirEnd = d.end64At ? d.end64At : d.endAt;
  return d.size <= dirEnd && d.offset <= dirEnd - d.size;
}

// Where the ZIP64 extra field's data starts in an entry (its length in `len`); 0 when the
// entry has none or its extra field is damaged.
std::size_t Zip64Field(const std::vector<unsigned char>& entry, std::size_t& len) {
  std::size_t x = kZipCentralSize + ZipGet16(&entry[28]);
  const std::size_t xEnd = x + ZipGet16(&entry[30]);
  while (x + 4 <= xEnd) {
    len = ZipGet16(&entry[x + 2]);
    if (x + 4 + len > xEnd) return 0;
    if (ZipGet16(&entry[x]) == 1) return x + 4;
    x += 4 + len;
  }
  return 0;
}

}  // namespace

std::uint32_t ZipGet16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t ZipGet32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t ZipGet64(const unsigned char* p) {
  return ZipGet32(p) | static_cast<std::uint64_t>(ZipGet32(p + 4)) << 32;
}

bool FindZipDirectory(int fd, ZipDirectory& d, std::string& error, bool exactEnd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  d.fileSize = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t tail = std::min<std::uint64_t>(d.fileSize, 65535 + kEndSize);
  std::vector<unsigned char> buf(static_cast<std::size_t>(tail));
  if (tail < kEndSize || !ReadAt(fd, buf.data(), buf.size(), d.fileSize - tail)) {
    error = "no ZIP archive at the end of the file";
    return false;
  }
  for (std::size_t i = buf.size() - kEndSize + 1; i-- > 0;) {
    const unsigned char* p = buf.data() + i;
    const std::size_t reach = i + kEndSize + ZipGet16(p + 20);
    if (ZipGet32(p) != kEndSig || (exactEnd ? reach != buf.size() : reach > buf.size())) continue;
    if (ReadEnd(fd, p, d.fileSize - tail + i, d)) return true;
    if (exactEnd) break;
  }
  error = "no sound ZIP directory at the end of the file";
  return false;
}

bool ForEachZipEntry(int fd, const ZipDirectory& d,
                     const std::function<bool(std::vector<unsigned char>& entry)>& each,
                     std::string& error) {
  const std::uint64_t dirAt = d.At();
  const std::uint64_t dirEnd = dirAt + d.size;
  std::vector<unsigned char> piece;
  std::uint64_t pieceAt = dirAt;  // file offset of piece[0]
  // The bytes [at, at + size) of the directory, from the piece in hand or a new one.
  auto bytes = [&](std::uint64_t at, std::size_t size) -> const unsigned char* {
    if (at < dirAt || at + size > dirEnd) return nullptr;
    if (at < pieceAt || at + size > pieceAt + piece.size()) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(dirEnd - at, std::max(kPiece, size))));
      pieceAt = at;
      if (!ReadAt(fd, piece.data(), piece.size(), at)) return nullptr;
    }
    return piece.data() + (at - pieceAt);
  };
  std::vector<unsigned char> entry;
  std::uint64_t at = dirAt;
  for (std::uint64_t n = 0; n < d.entries; ++n) {
    const unsigned char* fixed = bytes(at, kZipCentralSize);
    const unsigned char* all = nullptr;
    std::size_t size = 0;
    if (fixed != nullptr && ZipGet32(fixed) == kCentralSig) {
      size = kZipCentralSize + ZipGet16(fixed + 28) + ZipGet16(fixed + 30) + ZipGet16(fixed + 32);
      all = bytes(at, size);
    }
    if (all == nullptr) {
      error = "the ZIP directory is damaged";
      return false;
    }
    entry.assign(all, all + size);
    if (!each(entry)) return false;
    at += size;
  }
  if (at != dirEnd) {
    error = "the ZIP directory is damaged";
    return false;
  }
  return true;
}

std::size_t ZipLocalOffsetField(const std::vector<unsigned char>& entry) {
  if (ZipGet32(&entry[42]) != kOverflow) return 42;
  // In the ZIP64 extra field, after the sizes that overflowed.
  std::size_t len = 0;
  const std::size_t data = Zip64Field(entry, len);
  const std::size_t field = data + (ZipGet32(&entry[24]) == kOverflow ? 8 : 0) +
                            (ZipGet32(&entry[20]) == kOverflow ? 8 : 0);
  return data != 0 && field + 8 <= data + len ? field : 0;
}

bool ZipEntryRange(const std::vector<unsigned char>& entry, std::uint64_t& local,
                   std::uint64_t& compressed) {
  const std::size_t field = ZipLocalOffsetField(entry);
  if (field == 0) return false;
  local = field == 42 ? ZipGet32(&entry[42]) : ZipGet64(&entry[field]);
  compressed = ZipGet32(&entry[20]);
  if (compressed != kOverflow) return true;
  // In the ZIP64 extra field, after the uncompressed size when that overflowed too.
  std::size_t len = 0;
  const std::size_t data = Zip64Field(entry, len);
  const std::size_t at = data + (ZipGet32(&entry[24]) == kOverflow ? 8 : 0);
  if (data == 0 || at + 8 > data + len) return false;
  compressed = ZipGet64(&entry[at]);
  return true;
}

}  // namespace engine
