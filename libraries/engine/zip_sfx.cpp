/*
 * Turns a ZIP archive that follows a self-extractor's program into one whose offsets count from
 * the start of the whole file, and finds where such an archive begins. Both functions locate the
 * end records, then walk the central directory entry by entry. RebaseZip writes the output in file
 * order: the bytes before the directory, then each rewritten entry, then the end records with the
 * directory offset moved. Because no entry changes length, every record keeps its position in the
 * output.
 */
#include "zip_sfx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fd_io.h"
#include "zip_directory.h"

namespace engine {

namespace {

constexpr std::size_t kLocatorSize = 20;

// Only the low 32 bits of `v` are kept, so callers check against 0xFFFFFFFF before calling.
void Put32(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

bool ZipPrefix(int in, std::uint64_t& prefix, std::string& error) {
  ZipDirectory d;
  if (!FindZipDirectory(in, d, error)) return false;
  const std::uint64_t dirAt = d.At();
  // Example: a directory recorded at 1000 but found at 5000 gives a shift of 4000. When the
  // offsets already count from the file's start, the shift is 0.
  const std::uint64_t shift = dirAt - d.offset;
  // An archive with no entries begins where its directory does.
  prefix = dirAt;
  return ForEachZipEntry(
      in, d,
      [&](std::vector<unsigned char>& entry) {
        const std::size_t field = ZipLocalOffsetField(entry);
        if (field == 0) {
          error = "the ZIP directory is damaged";
          return false;
        }
        const std::uint64_t local = field == 42 ? ZipGet32(&entry[42]) : ZipGet64(&entry[field]);
        prefix = std::min(prefix, local + shift);
        return true;
      },
      error);
}

bool RebaseZip(int in, int out, std::string& error) {
  ZipDirectory d;
  if (!FindZipDirectory(in, d, error)) return false;
  const std::uint64_t dirAt = d.At();
  // What precedes the archive that the recorded offsets count from: added to every offset.
  const std::uint64_t add = dirAt - d.offset;
  // Everything before the directory is copied as it is; only the directory and the end records are
  // rewritten.
  if (!CopyBytes(in, out, 0, dirAt)) {
    error = std::string("cannot copy the archive: ") + std::strerror(errno);
    return false;
  }
  const bool ok = ForEachZipEntry(
      in, d,
      [&](std::vector<unsigned char>& entry) {
        const std::size_t field = ZipLocalOffsetField(entry);
        if (field == 0) {
          error = "the ZIP directory is damaged";
          return false;
        }
        if (field == 42) {
          const std::uint64_t local = ZipGet32(&entry[42]) + add;
          // 0xFFFFFFFF would send readers to a ZIP64 field this entry lacks.
          if (local >= 0xFFFFFFFFu) {
            error = "the archive is too large to follow a program";
            return false;
          }
          Put32(&entry[42], local);
        } else {
          Put64(&entry[field], ZipGet64(&entry[field]) + add);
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
    // The locator holds the ZIP64 record's position, which is the same in the output.
    Put64(end - kLocatorSize + 8, d.end64At);
  }
  // 0xFFFFFFFF here means the offset lives only in the ZIP64 record.
  if (ZipGet32(end + 16) != 0xFFFFFFFFu) {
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
