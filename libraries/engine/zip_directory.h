// ZIP's central directory as the end of the file describes it, read by us: for the
// self-extractors' offsets and to check members' data ranges before anything is extracted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

/// Where the directory records are, as read from the end of the file.
struct ZipDirectory {
  std::uint64_t endAt = 0;    ///< the end-of-directory record
  std::uint64_t end64At = 0;  ///< the ZIP64 record, 0 when none
  std::uint64_t entries = 0;
  std::uint64_t size = 0;     ///< of the central directory
  std::uint64_t offset = 0;   ///< of the central directory, as recorded
  std::uint64_t fileSize = 0;
  /// Where the central directory really is: right before the end records.
  std::uint64_t At() const { return (end64At ? end64At : endAt) - size; }
};

constexpr std::size_t kZipCentralSize = 46;  ///< the fixed part of a directory entry

/// Finds the end records of the ZIP archive at the end of `fd`. With `exactEnd` the record's
/// comment must reach the end of the file; without it the last sound record counts (what
/// follows it is ignored, as readers do). False with `error` when there is none.
bool FindZipDirectory(int fd, ZipDirectory& d, std::string& error, bool exactEnd = true);

/// Calls `each` with every entry of the directory in order (its fixed part, name, extra
/// field and comment; `each` may change the bytes), reading the directory in large pieces.
/// False with `error` at a damaged entry, or when `each` answers false.
bool ForEachZipEntry(int fd, const ZipDirectory& d,
                     const std::function<bool(std::vector<unsigned char>& entry)>& each,
                     std::string& error);

/// Where in an entry the offset of its local header is: 42, or inside the ZIP64 extra field
/// when that holds it; 0 when the entry is damaged.
std::size_t ZipLocalOffsetField(const std::vector<unsigned char>& entry);

/// The offset of the entry's local header and its compressed size, from the ZIP64 extra
/// field where they overflowed; false when the entry is damaged.
bool ZipEntryRange(const std::vector<unsigned char>& entry, std::uint64_t& local,
                   std::uint64_t& compressed);

/// Little-endian fields.
std::uint32_t ZipGet16(const unsigned char* p);
std::uint32_t ZipGet32(const unsigned char* p);
std::uint64_t ZipGet64(const unsigned char* p);

}  // namespace engine
