/*
 * Forwards reads, errors and warnings to the fallback once one exists; otherwise reads the
 * detached item data and keeps its error text and code, so Error and LastErrorCode report that
 * read afterwards.
 */
#include "own_reader_source.h"

#include <unistd.h>

namespace engine {

OwnReaderSource::~OwnReaderSource() {
  if (fd_ >= 0) close(fd_);
}

ReadStatus OwnReaderSource::ReadData(const BlockSink& sink) {
  if (fallback_) return fallback_->ReadData(sink);
  std::unique_ptr<ItemData> data = DetachData();
  // No detached data left to read: the stream ends.
  if (!data) return ReadStatus::End;
  const ReadStatus status = data->ReadData(sink);
  error_ = data->Error();
  errorCode_ = data->LastErrorCode();
  return status;
}

std::string OwnReaderSource::Error() const { return fallback_ ? fallback_->Error() : error_; }

int OwnReaderSource::LastErrorCode() const {
  return fallback_ ? fallback_->LastErrorCode() : errorCode_;
}

const std::string& OwnReaderSource::Warning() const {
  return fallback_ ? fallback_->Warning() : warning_;
}

}  // namespace engine
