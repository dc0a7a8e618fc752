// tar header blocks: written as ustar, with a pax extended header before one only where a
// value does not fit ustar's fields or a name is not ASCII, and walked again to check an
// archive we wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

/// One member's header, as the tar writer stores it.
struct TarEntry {
  std::string_view name;  ///< stored name, "/" between folders, UTF-8; a folder's ends in "/"
  std::string_view link;  ///< symbolic link's text or hard link's first name; else empty
  char type = '0';        ///< '0' file, '1' hard link, '2' symbolic link, '5' folder
  std::uint64_t size = 0;   ///< data bytes (files only)
  std::int64_t mtime = 0;   ///< seconds since 1970
  std::uint32_t mode = 0644, uid = 0, gid = 0;
};

constexpr std::size_t kTarBlock = 512;
/// tar writes its archive in records of this many bytes; the last is padded with zeros.
constexpr std::size_t kTarRecord = 20 * kTarBlock;

/// Appends the header of `entry` to `out`: one ustar block, after a pax extended header
/// ("x", UTF-8 path/linkpath/size/uid/gid/mtime records) where a name is not ASCII or does
/// not fit, or a number does not fit its octal field (it is then also written in base 256,
/// which GNU tar and libarchive read). Nothing is allocated once `out` has room.
void AppendTarHeader(const TarEntry& entry, std::string& out);

/// Walks a tar stream given piece by piece, checking what a reader relies on: each header's
/// check sum, its size, the data after it, the two zero blocks at the end and nothing but
/// zeros after them. Counts the members (a pax header belongs to the member after it).
class TarWalker {
 public:
  /// Takes the next `size` bytes of the stream; false as soon as it cannot be a sound tar.
  bool Feed(const unsigned char* data, std::size_t size);
  /// Whether the stream ended soundly (the end blocks seen, a whole record); else why not.
  bool Finish(std::string& why) const;
  std::uint64_t Members() const { return members_; }
  /// Why Feed failed.
  const std::string& Error() const { return error_; }

 private:
  bool Header(const unsigned char* block);
  bool Fail(const char* what);  // false, with `what` as the error

  unsigned char block_[kTarBlock];
  std::size_t filled_ = 0;        // bytes of block_ gathered so far
  std::uint64_t skip_ = 0;        // data bytes (with padding) still to pass over
  std::uint64_t total_ = 0;       // stream bytes taken
  std::uint64_t members_ = 0;
  int zeroBlocks_ = 0;            // zero blocks in a row where a header may stand
  bool pax_ = false;              // a pax header waits for its member
  std::string error_;
};

}  // namespace engine
