/*
 * Recognises a compression by its first bytes and decodes it ahead of the reader. A regular xz
 * file that XzBlockReader accepts is read straight from that reader's workers. Anything else gets
 * one thread that runs the matching decoder: it pulls from fd_ and pushes copied pieces into
 * queue_, which Read drains. mu_ guards the queue, queued_ and the finished_ and stop_ flags.
 * changed_ wakes both a decoder waiting for room and a reader waiting for data.
 */
#include "decoded_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bzip2_parallel.h"

namespace engine {

namespace {

// Decoded bytes waiting for the reader: enough to ride out a slow file, small enough that
// memory stays bounded.
constexpr std::size_t kQueueLimit = 4 << 20;

}  // namespace

Compression CompressionOf(const std::uint8_t* head, std::size_t size) {
  // Gzip needs its two magic bytes followed by compression method 8.
  if (size >= 3 && head[0] == 0x1f && head[1] == 0x8b && head[2] == 8) return Compression::Gzip;
  // "BZh" must be followed by a block-size digit from '1' to '9'.
  if (size >= 4 && std::memcmp(head, "BZh", 3) == 0 && head[3] >= '1' && head[3] <= '9') {
    return Compression::Bzip2;
  }
  static const std::uint8_t kXz[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
  if (size >= 6 && std::memcmp(head, kXz, 6) == 0) return Compression::Xz;
  return Compression::None;
}

DecodedStream::DecodedStream(int fd, Compression kind, unsigned threads) : fd_(fd) {
  // A file's index lets its blocks decode side by side, straight into the reader's hands;
  // a pipe's come only in order.
  struct stat st {};
  if (kind == Compression::Xz && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    // Retries a pread interrupted by a signal. Any other result, 0 at end of file or -1, goes back
    // to the block reader as it is.
    const ReadAt readAt = [fd](std::uint8_t* buf, std::size_t len, std::uint64_t offset) -> long {
      for (;;) {
        const ssize_t n = pread(fd, buf, len, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
      }
    };
    xzBlocks_ = XzBlockReader::Open(readAt, static_cast<std::uint64_t>(st.st_size), threads);
    // When Open gives no reader, the file is decoded in order on a thread, the same way as a pipe.
    if (xzBlocks_) return;
  }
  // Started last, once every member the thread touches is built.
  thread_ = std::thread([this, kind, threads] { Decode(kind, threads); });
}

DecodedStream::~DecodedStream() {
  xzBlocks_.reset();  // its workers read fd_
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Set under the lock, so a Push waiting for room sees it, returns false and ends the
      // decoder; only then can join return.
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  close(fd_);
}

void DecodedStream::Decode(Compression kind, unsigned threads) {
  const Pull pull = [this](std::uint8_t* buf, std::size_t len) -> long {
    for (;;) {
      const ssize_t n = read(fd_, buf, len);
      if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
  };
  const engine::Push push = [this](const std::uint8_t* data, std::size_t size) {
    return Push(data, size);
  };
  std::string error;
  // Stays Corrupt only for None, which no decoder handles.
  DecodeStatus status = DecodeStatus::Corrupt;
  switch (kind) {
    case Compression::Gzip:
      status = DecodeGzip(pull, push, error);
      break;
    case Compression::Bzip2:
      status = DecodeBzip2(pull, push, threads, error);
      break;
    case Compression::Xz:
      status = DecodeXz(pull, push, threads, error);
      break;
    case Compression::None:
      error = "not compressed";
      break;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    error_ = std::move(error);
    finished_ = true;
  }
  changed_.notify_all();
}

bool DecodedStream::Push(const std::uint8_t* data, std::size_t size) {
  std::unique_lock<std::mutex> lock(mu_);
  // Room is checked before the piece is added, so the queue can pass the limit by one piece. For
  // example, with 4 MiB minus 1 byte queued, a 1 MiB piece still goes in.
  changed_.wait(lock, [&] { return stop_ || queued_ < kQueueLimit; });
  if (stop_) return false;
  lock.unlock();
  // The copy is made without the lock, so Read can take pieces meanwhile.
  std::vector<std::uint8_t> piece(data, data + size);
  lock.lock();
  queued_ += size;
  queue_.push_back(std::move(piece));
  lock.unlock();
  changed_.notify_all();
  return true;
}

long DecodedStream::Read(const void** data) {
  // The xz path uses neither the queue nor mu_.
  if (xzBlocks_) {
    const std::uint8_t* piece = nullptr;
    const long n = xzBlocks_->Read(&piece);
    *data = piece;
    return n;
  }
  std::unique_lock<std::mutex> lock(mu_);
  // Frees the piece handed out last, which is why a piece is valid only until the next call.
  current_ = {};
  changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
  if (queue_.empty()) {
    *data = nullptr;
    // Reached only after the decoder finished and the queue drained: 0 at a clean end, -1
    // otherwise.
    return status_ == DecodeStatus::Ok ? 0 : -1;
  }
  current_ = std::move(queue_.front());
  queue_.pop_front();
  queued_ -= current_.size();
  lock.unlock();
  // Wakes a decoder waiting in Push, now that queued_ has dropped.
  changed_.notify_all();
  *data = current_.data();
  return static_cast<long>(current_.size());
}

}  // namespace engine
