// ZIP read by us from its central directory: stored and deflated members (inflated with
// ISA-L), each readable on its own, so that several can be decoded at once. An archive with
// anything else (other methods, encryption, links, local headers that disagree with the
// directory, no directory at the end) is read whole by the reader given as the fallback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "names.h"
#include "own_reader_source.h"

namespace engine {

/// Items of a ZIP archive.
class ZipSource : public OwnReaderSource {
 public:
  /// Whether the members' data ranges lie apart (false with `why` when they do not):
  /// checked before anything else, and the archive refused whole when they do not.
  using Apart = bool (*)(int fd, std::string& why);

  /// `fallback` makes the reader of archives this one does not read itself.
  ZipSource(Fallback fallback, Apart apart) : OwnReaderSource(fallback), apart_(apart) {}

  bool Open(const std::string& path, std::uint64_t offset) override;
  ReadStatus Next(Entry& entry) override;
  std::unique_ptr<ItemData> DetachData() override;

  /// One member as the directory and its local header describe it.
  struct Member {
    std::string rawName;
    std::string unicodeName;     // from the Unicode-path field, when it matches the raw name
    bool utf8 = false;           // flag bit 11
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0;
    std::uint64_t local = 0;     // file offset of its local header
    std::uint64_t data = 0;      // file offset of its data
    std::int64_t mtime = 0;
    std::uint32_t mode = 0;      // permission and type bits
    bool directory = false;
  };

 private:
  bool ReadDirectory();
  bool CheckLocalHeaders(std::uint64_t dirAt);

  Apart apart_;
  std::vector<Member> members_;
  std::size_t next_ = 0;  // the member Next delivers next
  NameDecoder names_;
};

}  // namespace engine
