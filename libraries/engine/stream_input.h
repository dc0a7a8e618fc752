// What the stream decoders share: compressed input read through the pull in large chunks,
// and the way they fail.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "stream_codecs.h"

namespace engine::stream_input {

constexpr std::size_t kInChunk = 256 * 1024;
constexpr std::size_t kOutChunk = 1 << 20;

/// Compressed input in a buffer refilled through the pull.
class InBuffer {
 public:
  /// `capacity`: less than a chunk when the input is known to be small.
  explicit InBuffer(const Pull& pull, std::size_t capacity = kInChunk)
      : pull_(pull), buf_(std::max<std::size_t>(1, std::min(capacity, kInChunk))) {}
  // Refills when empty; false at the end of the input (or on a read error: Failed()).
  bool Refill() {
    if (pos_ < end_) return true;
    const long n = pull_(buf_.data(), buf_.size());
    if (n < 0) failed_ = true;
    pos_ = 0;
    end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return end_ > 0;
  }
  std::uint8_t* Data() { return buf_.data() + pos_; }
  std::size_t Size() const { return end_ - pos_; }
  void Consume(std::size_t n) { pos_ += n; }
  bool Failed() const { return failed_; }

 private:
  const Pull& pull_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool failed_ = false;
};

inline DecodeStatus Fail(DecodeStatus status, const char* text, std::string& error) {
  error = text;
  return status;
}

}  // namespace engine::stream_input
