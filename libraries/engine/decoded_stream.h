// A compressed file (gzip, bzip2, xz) decoded ahead of its reader on threads of its own,
// through a bounded queue: the reader (libarchive's tar reader and the files it writes)
// and the decoder run on different cores, and bzip2 and xz decode on every core.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream_codecs.h"
#include "xz_blocks.h"

namespace engine {

/// Compressions decoded here.
enum class Compression { None, Gzip, Bzip2, Xz };

/// The compression a file's first bytes announce (None for anything else).
Compression CompressionOf(const std::uint8_t* head, std::size_t size);

class DecodedStream {
 public:
  /// Starts decoding the open file `fd` (owned from now on) as `kind`, with at most
  /// `threads` threads decoding.
  DecodedStream(int fd, Compression kind, unsigned threads);
  /// Stops the decoding and waits for its threads.
  ~DecodedStream();
  DecodedStream(const DecodedStream&) = delete;
  DecodedStream& operator=(const DecodedStream&) = delete;

  /// The next piece of decoded data in `data`, valid until the next call; its size, 0 at
  /// the end, -1 on failure (Status() and Error() say which).
  long Read(const void** data);
  /// Whether Read hands out pieces decoded by several threads without a copy (an xz file of
  /// several blocks), rather than from one decoding thread's queue.
  bool DecodesAhead() const { return xzBlocks_ != nullptr; }
  DecodeStatus Status() const { return xzBlocks_ ? xzBlocks_->Status() : status_; }
  const std::string& Error() const { return xzBlocks_ ? xzBlocks_->Error() : error_; }

 private:
  void Decode(Compression kind, unsigned threads);
  bool Push(const std::uint8_t* data, std::size_t size);

  int fd_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queue_;  // decoded pieces, oldest first
  std::size_t queued_ = 0;                        // bytes in queue_
  std::vector<std::uint8_t> current_;             // the piece Read handed out last
  bool finished_ = false;                         // the decoder returned
  bool stop_ = false;                             // the reader is gone
  DecodeStatus status_ = DecodeStatus::Ok;        // written before finished_ is set
  std::string error_;
  std::thread thread_;
  std::unique_ptr<XzBlockReader> xzBlocks_;  // an xz file of several blocks: read from it, no thread_
};

}  // namespace engine
