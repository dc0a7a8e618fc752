// Where the blocks of a RAR archive (version 4 or 5) lie, found by walking its block headers
// without decoding anything: each file header and its data, the archive's head and its end
// block, so that one member's data can be read apart from the others, and whether it may be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine::rar {

/// One file header and the data after it.
struct FileBlock {
  std::uint64_t at = 0;          ///< where the header starts in the file
  std::uint64_t headerSize = 0;  ///< from `at` to the data
  std::uint64_t dataSize = 0;    ///< packed data right after the header
  std::uint64_t size = 0;        ///< unpacked size, when sizeKnown
  bool sizeKnown = true;
  bool isDirectory = false;
  bool stored = false;           ///< the data is the member's bytes as they are (format version 0)
  bool hasCrc = false;           ///< `crc` holds the CRC-32 of the unpacked data
  std::uint32_t crc = 0;
  std::uint16_t flags = 0;       ///< version 4: the block's flags
  std::string name;              ///< the name's bytes as stored (version 4: the legacy name)
};

/// What the walk found.
struct Layout {
  int version = 0;               ///< 4 or 5; 0: no RAR signature where the walk began
  std::uint64_t headEnd = 0;     ///< the signature and main header end here
  /// File headers in archive order (without names), kept only when `apart`.
  std::vector<FileBlock> files;
  std::uint64_t endAt = 0;       ///< the end block (endSize 0: the file ended there instead)
  std::uint64_t endSize = 0;
  /// Whether every member can be read alone: every block understood, its check value right
  /// and within the file, one volume, not solid, nothing encrypted, up to the archive's end.
  bool apart = false;
  /// Version 5: whether a member may be a hard link to another (a hard link or file copy
  /// record was seen, or the walk stopped before the archive's end).
  bool links = false;
};

/// Called with every file header the walk passes, names included (Layout keeps no names).
using EachFile = std::function<void(const FileBlock&)>;

/// Walks the archive whose signature starts at `start` in the file open as `fd`.
Layout ReadLayout(int fd, std::uint64_t start, const EachFile& each = {});

/// Walks the archive whose signature starts at `start` in `data` (the whole file).
Layout ReadLayout(const unsigned char* data, std::size_t size, std::uint64_t start,
                  const EachFile& each = {});

}  // namespace engine::rar
