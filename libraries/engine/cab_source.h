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
#include "source.h"

namespace engine {

/// Items of a cabinet.
class CabSource : public ItemSource {
 public:
  /// Makes the reader of cabinets this one does not read itself; null: none, Open fails.
  using Fallback = std::unique_ptr<ItemSource> (*)();

  explicit CabSource(Fallback fallback);
  ~CabSource() override;
  CabSource(const CabSource&) = delete;
  CabSource& operator=(const CabSource&) = delete;

  bool Open(const std::string& path, std::uint64_t offset) override;
  ReadStatus Next(Entry& entry) override;
  ReadStatus ReadData(const BlockSink& sink) override;
  std::unique_ptr<ItemData> DetachData() override;
  bool DataDetaches() const override { return ReadsItself(); }
  std::string Error() const override;
  int LastErrorCode() const override;
  const std::string& Warning() const override;
  bool HardlinksPossible() const override { return false; }

  /// Whether the cabinet opened is read by this reader (not by the fallback).
  bool ReadsItself() const { return fd_ >= 0 && !fallback_; }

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

  Fallback makeFallback_;
  std::unique_ptr<ItemSource> fallback_;
  int fd_ = -1;
  std::vector<Folder> folders_;
  std::vector<std::shared_ptr<FolderStream>> streams_;  // made when a folder is first read
  std::vector<Member> members_;
  std::size_t next_ = 0;  // the member Next delivers next
  std::string error_;
  std::string warning_;   // ours warns about nothing
  int errorCode_ = kErrFormat;
  NameDecoder names_;
};

}  // namespace engine
