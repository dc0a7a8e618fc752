// What the stream decoders share: compressed input read through the pull in large chunks,
// the way they fail, and the gzip members' loop (each build brings its own inflate).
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

/// Why the input ran out inside a stream of `kind` ("gzip", "deflate"): a read error, or
/// data that ends early.
inline DecodeStatus EndedEarly(const InBuffer& in, const char* kind, std::string& error) {
  if (in.Failed()) return Fail(DecodeStatus::ReadError, "cannot read the archive", error);
  error = std::string(kind) + " data ends early";
  return DecodeStatus::Truncated;
}

/// A buffer no larger than the data it is for, within 4 KiB and `chunk`.
inline std::size_t Capacity(std::uint64_t size, std::size_t chunk) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 4096, chunk));
}

/// Decodes gzip members one after another with `member` (one whole member, from its first
/// byte in `in`). A member begins with 1f 8b; anything else after the first ends the data.
template <class Member>
DecodeStatus GzipMembers(InBuffer& in, std::string& error, Member&& member) {
  for (bool first = true;; first = false) {
    if (!in.Refill()) {
      if (in.Failed()) return Fail(DecodeStatus::ReadError, "cannot read the archive", error);
      return first ? Fail(DecodeStatus::Truncated, "not gzip data", error) : DecodeStatus::Ok;
    }
    if (in.Data()[0] != 0x1f) {
      return first ? Fail(DecodeStatus::Corrupt, "not gzip data", error) : DecodeStatus::Ok;
    }
    const DecodeStatus status = member();
    if (status != DecodeStatus::Ok) return status;
  }
}

/// Keeps in `history` the last `keep` bytes of what it held followed by `data`.
inline void KeepHistory(std::vector<std::uint8_t>& history, const std::uint8_t* data,
                        std::size_t size, std::size_t keep) {
  if (size >= keep) {
    history.assign(data + (size - keep), data + size);
    return;
  }
  if (history.size() + size > keep) {
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() + size - keep));
  }
  history.insert(history.end(), data, data + size);
}

}  // namespace engine::stream_input
