// A source that reads the archives it understands itself and hands any other, whole, to a
// fallback reader: while the fallback reads, its answers are this source's.
#pragma once

#include <memory>
#include <string>

#include "source.h"

namespace engine {

/// The part of our own readers (ZIP, CAB) that forwards to their fallback.
class OwnReaderSource : public ItemSource {
 public:
  /// Makes the reader of archives this one does not read itself.
  using Fallback = std::unique_ptr<ItemSource> (*)();

  /// Closes the archive.
  ~OwnReaderSource() override;
  OwnReaderSource(const OwnReaderSource&) = delete;
  OwnReaderSource& operator=(const OwnReaderSource&) = delete;

  /// The fallback's data, or ours read through DetachData.
  ReadStatus ReadData(const BlockSink& sink) override;
  bool DataDetaches() const override { return ReadsItself(); }
  std::string Error() const override;
  int LastErrorCode() const override;
  const std::string& Warning() const override;
  bool HardlinksPossible() const override { return false; }

  /// Whether the archive opened is read by this reader (not by the fallback).
  bool ReadsItself() const { return fd_ >= 0 && !fallback_; }

 protected:
  explicit OwnReaderSource(Fallback fallback) : makeFallback_(fallback) {}

  Fallback makeFallback_;
  std::unique_ptr<ItemSource> fallback_;  // made when the archive is not ours to read
  int fd_ = -1;
  std::string error_;
  std::string warning_;  // ours warns about nothing
  int errorCode_ = kErrFormat;
};

}  // namespace engine
