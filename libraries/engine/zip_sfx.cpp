#include "zip_sfx.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fd_io.h"

namespace engine {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kCentralSize = 46;

std::uint32_t Get16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Get64(const unsigned char* p) {
  return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}
void Put32(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}




// Where the directory records are, as read from the end of the file.
struct Directory {
  std::uint64_t endAt = 0;        // the end-of-directory record
  std::uint64_t end64At = 0;      // the ZIP64 record, 0 when none
  std::uint64_t entries = 0;
  std::uint64_t size = 0;         // of the central directory
  std::uint64_t offset = 0;       // of the central directory, as recorded
  std::uint64_t fileSize = 0;
};

bool FindDirectory(int fd, Directory& d, std::string& error) {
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
    // The record, with its comment reaching exactly to the end of the file.
    if (Get32(p) != kEndSig || i + kEndSize + Get16(p + 20) != buf.size()) continue;
    d.endAt = d.fileSize - tail + i;
    d.entries = Get16(p + 10);
    d.size = Get32(p + 12);
    d.offset = Get32(p + 16);
    if (d.endAt >= kLocatorSize) {
      unsigned char loc[kLocatorSize], rec[kEnd64Size];
      if (ReadAt(fd, loc, sizeof loc, d.endAt - kLocatorSize) && Get32(loc) == kLocatorSig) {
        // The ZIP64 record sits right before its locator (it may carry extra data we keep).
        if (d.endAt < kLocatorSize + kEnd64Size) break;
        d.end64At = d.endAt - kLocatorSize - kEnd64Size;
        if (!ReadAt(fd, rec, sizeof rec, d.end64At) || Get32(rec) != kEnd64Sig) break;
        d.entries = Get64(rec + 32);
        d.size = Get64(rec + 40);
        d.offset = Get64(rec + 48);
      }
    }
    const std::uint64_t dirEnd = d.end64At ? d.end64At : d.endAt;
    if (d.size > dirEnd || d.offset > dirEnd - d.size) break;
    return true;
  }
  error = "no sound ZIP directory at the end of the file";
  return false;
}

// Where in a central-directory entry (its fixed part and what follows) the offset of its
// local header is: 42, or inside the ZIP64 extra field when that holds it; 0 when damaged.
std::size_t LocalOffsetField(const std::vector<unsigned char>& entry) {
  if (Get32(&entry[42]) != 0xFFFFFFFFu) return 42;
  // In the ZIP64 extra field, after the sizes that overflowed.
  std::size_t x = kCentralSize + Get16(&entry[28]);
  const std::size_t xEnd = x + Get16(&entry[30]);
  while (x + 4 <= xEnd) {
    const std::size_t len = Get16(&entry[x + 2]);
    if (Get16(&entry[x]) == 1) {
      const std::size_t field = x + 4 + (Get32(&entry[24]) == 0xFFFFFFFFu ? 8 : 0) +
                                (Get32(&entry[20]) == 0xFFFFFFFFu ? 8 : 0);
      return field + 8 <= x + 4 + len && field + 8 <= xEnd ? field : 0;
    }
    x += 4 + len;
  }
  return 0;
}

// Reads the directory's entries one by one, each into `entry` (fixed part and the rest);
// false when one is damaged.
template <typename F>
bool ForEachEntry(int in, const Directory& d, std::uint64_t dirAt, F&& each, std::string& error) {
  std::vector<unsigned char> entry;
  std::uint64_t at = dirAt;
  for (std::uint64_t n = 0; n < d.entries; ++n) {
    entry.resize(kCentralSize);
    bool ok = at + kCentralSize <= dirAt + d.size && ReadAt(in, entry.data(), kCentralSize, at) &&
              Get32(entry.data()) == kCentralSig;
    if (ok) {
      const std::size_t rest = Get16(&entry[28]) + Get16(&entry[30]) + Get16(&entry[32]);
      entry.resize(kCentralSize + rest);
      ok = at + entry.size() <= dirAt + d.size &&
           ReadAt(in, entry.data() + kCentralSize, rest, at + kCentralSize);
    }
    if (!ok) {
      error = "the ZIP directory is damaged";
      return false;
    }
    if (!each(entry)) return false;
    at += entry.size();
  }
  if (at != dirAt + d.size) {
    error = "the ZIP directory is damaged";
    return false;
  }
  return true;
}

}  // namespace

bool ZipPrefix(int in, std::uint64_t& prefix, std::string& error) {
  Directory d;
  if (!FindDirectory(in, d, error)) return false;
  const std::uint64_t dirAt = (d.end64At ? d.end64At : d.endAt) - d.size;
  const std::uint64_t shift = dirAt - d.offset;
  prefix = dirAt;
  return ForEachEntry(
      in, d, dirAt,
      [&](std::vector<unsigned char>& entry) {
        const std::size_t field = LocalOffsetField(entry);
        if (field == 0) {
          error = "the ZIP directory is damaged";
          return false;
        }
        const std::uint64_t local = field == 42 ? Get32(&entry[42]) : Get64(&entry[field]);
        prefix = std::min(prefix, local + shift);
        return true;
      },
      error);
}

bool RebaseZip(int in, int out, std::string& error) {
  Directory d;
  if (!FindDirectory(in, d, error)) return false;
  const std::uint64_t dirAt = (d.end64At ? d.end64At : d.endAt) - d.size;
  // What precedes the archive that the recorded offsets count from: added to every offset.
  const std::uint64_t add = dirAt - d.offset;
  if (!CopyBytes(in, out, 0, dirAt)) {
    error = std::string("cannot copy the archive: ") + std::strerror(errno);
    return false;
  }
  const bool ok = ForEachEntry(
      in, d, dirAt,
      [&](std::vector<unsigned char>& entry) {
        const std::size_t field = LocalOffsetField(entry);
        if (field == 0) {
          error = "the ZIP directory is damaged";
          return false;
        }
        if (field == 42) {
          const std::uint64_t local = Get32(&entry[42]) + add;
          if (local >= 0xFFFFFFFFu) {
            error = "the archive is too large to follow a program";
            return false;
          }
          Put32(&entry[42], local);
        } else {
          Put64(&entry[field], Get64(&entry[field]) + add);
        }
        if (WriteAll(out, entry.data(), entry.size())) return true;
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
      },
      error);
  if (!ok) return false;
  const std::uint64_t at = dirAt + d.size;
  // The end records, with the directory's offset (and the ZIP64 record's) moved.
  std::vector<unsigned char> ends(static_cast<std::size_t>(d.fileSize - at));
  if (!ReadAt(in, ends.data(), ends.size(), at)) {
    error = "cannot read the end of the archive";
    return false;
  }
  const std::uint64_t moved = d.offset + add;
  unsigned char* end = ends.data() + (d.endAt - at);
  if (d.end64At) {
    unsigned char* rec = ends.data() + (d.end64At - at);
    Put64(rec + 48, moved);
    Put64(end - kLocatorSize + 8, d.end64At);
  }
  if (Get32(end + 16) != 0xFFFFFFFFu) {
    if (moved >= 0xFFFFFFFFu) {
      error = "the archive is too large to follow a program";
      return false;
    }
    Put32(end + 16, moved);
  }
  if (!WriteAll(out, ends.data(), ends.size())) {
    error = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace engine
