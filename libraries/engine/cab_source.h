// Cabinets read by us: the header, folder and file tables, and each folder's data blocks
// (stored or MSZIP, inflated with ISA-L, checked against their checksums). A member's data
// is a piece of its folder's stream, so the members of one folder are read one after another
// while other folders are read at once on other cores. A cabinet with anything else (LZX or
// Quantum folders, a set of several cabinets, reserved areas, members out of order in their
// folder) is read whole by the reader given as the fallback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "names.h"
#include "own_reader_source.h"

namespace engine {

/// Items of a cabinet.
class CabSource : public OwnReaderSource {
 public:
  /// `fallback` makes the reader of cabinets this one does not read itself; null: none, Open
  /// fails.
  explicit CabSource(Fallback fallback) : OwnReaderSource(fallback) {}

  bool Open(const std::string& path, std::uint64_t offset) override;
  ReadStatus Next(Entry& entry) override;
  std::unique_ptr<ItemData> DetachData() override;

  /// One folder: where its data blocks start, how many there are, how they are compressed.
  struct Folder {
    std::uint64_t firstBlock = 0;  // file offset
    std::uint32_t blocks = 0;
    bool mszip = false;
  };
  /// One file table entry.
  struct Member {
    std::string rawName;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;  // in its folder's uncompressed data
    std::uint16_t folder = 0;
    std::uint16_t date = 0, time = 0;
    std::uint16_t attributes = 0;
  };
  class FolderStream;

 private:
  bool ReadTables(std::uint64_t offset);

  std::vector<Folder> folders_;
  std::vector<std::shared_ptr<FolderStream>> streams_;  // made when a folder is first read
  std::vector<Member> members_;
  std::size_t next_ = 0;  // the member Next delivers next
  NameDecoder names_;
};

}  // namespace engine
