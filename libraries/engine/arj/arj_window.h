// The sliding window both ARJ decoders write into: literals and back-references go in, full
// stretches go out to the caller's sink, and the CRC of everything written is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace arj {

/// Receives decoded bytes in order; returns false to stop decoding.
using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;

class Window {
 public:
  /// ARJ's dictionary: references reach at most this far back.
  static constexpr std::size_t kSize = 26624;
  /// The longest back-reference either method codes.
  static constexpr std::size_t kMaxMatch = 256;

  /// Decodes exactly `total` bytes into `sink`.
  Window(const Sink& sink, std::uint64_t total);

  /// Bytes still owed to reach the declared size.
  std::uint64_t Remaining() const { return total_ - Written(); }
  /// Appends one byte (the caller checks Remaining() first).
  bool Literal(std::uint8_t byte, std::string& error) {
    buf_[pos_++] = byte;
    return pos_ < kFlushAt || Drain(error);
  }
  /// Copies `length` (at most kMaxMatch) bytes starting `distance + 1` bytes back; fails on
  /// a reference before the first byte, beyond the window or past the declared size.
  bool Copy(std::uint32_t distance, std::uint32_t length, std::string& error);
  /// Hands what is left to the sink; call once at the end.
  bool Flush(std::string& error);
  /// CRC-32 of every byte decoded so far.
  std::uint32_t Crc() const { return crc_; }

 private:
  // The buffer keeps the last kSize bytes before the unsent ones, so that a reference never
  // wraps around: once pos_ reaches kFlushAt the new bytes go to the sink and the history
  // moves to the front. The slack past kFlushAt (or past a smaller member's end) takes one
  // whole match and a word's overrun.
  static constexpr std::size_t kFlushAt = 256 * 1024;
  static constexpr std::size_t kSlack = kMaxMatch + 8;

  std::uint64_t Written() const { return base_ + pos_; }
  bool Drain(std::string& error);  // sends the pending bytes and keeps the history

  const Sink& sink_;
  std::uint64_t total_;
  std::uint64_t base_ = 0;   // bytes decoded before buf_[0]
  // Sized to the member and left uninitialised: a small member must not pay for clearing
  // the whole span (only bytes written are ever read).
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t pos_ = 0;      // next write position in buf_
  std::size_t sent_ = 0;     // buf_ bytes before this index were already sent
  std::uint32_t crc_ = 0;
};

}  // namespace arj
