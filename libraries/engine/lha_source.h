// Item source over our own LHA reader (every method, header levels 0-3).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "names.h"
#include "source.h"

namespace lha {
class Reader;
}  // namespace lha

namespace engine {

/// Items of an LHA archive, read by our LHA reader.
class LhaSource : public ItemSource {
 public:
  LhaSource();
  ~LhaSource() override;

  /// Opens `path`, whose archive starts at `offset` (past a self-extractor's stub; 0: the
  /// first sound header within an MS-DOS program's reach); false with Error() set when the
  /// file cannot be opened.
  bool Open(const std::string& path, std::uint64_t offset) override;

  ReadStatus Next(Entry& entry) override;
  ReadStatus ReadData(const BlockSink& sink) override;
  /// The member's data through a reader of its own over the same file.
  std::unique_ptr<ItemData> DetachData() override;
  bool DataDetaches() const override { return true; }
  std::string Error() const override { return error_; }
  int LastErrorCode() const override { return errorCode_; }
  const std::string& Warning() const override { return warning_; }
  bool HardlinksPossible() const override { return false; }

 private:
  int fd_ = -1;
  std::uint64_t base_ = 0;
  std::unique_ptr<lha::Reader> reader_;
  std::string error_;
  std::string warning_;  // our reader warns about nothing
  int errorCode_ = kErrFormat;
  NameDecoder names_;
};

}  // namespace engine
