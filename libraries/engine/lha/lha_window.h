// The sliding window every LHA decoder writes into: literals and back-references go in,
// full stretches go out to the caller's sink with their CRC-16 kept. The bytes before the
// first one are the method's initial dictionary (spaces for most), so a reference there is
// well defined, as the original packers allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace lha {

/// Receives decoded bytes in order; returns false to stop decoding.
using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;

class Window {
 public:
  /// Longest single copy a decoder may ask for.
  static constexpr std::size_t kMaxCopy = 1024;

  /// Decodes exactly `total` bytes into `sink`; references reach at most `dictSize` bytes
  /// back. `initial` holds the `dictSize` bytes before the first one (nullptr: spaces).
  Window(const Sink& sink, std::uint64_t total, std::size_t dictSize,
         const std::uint8_t* initial = nullptr);

  /// True while more bytes are owed; flushes to the sink when the buffer is full. False
  /// when the declared size is reached, the sink stopped or the flush failed (see Failed()).
  bool Room() { return pos_ < stop_ || Advance(); }
  /// Appends one byte; call only after Room() answered true.
  void Literal(std::uint8_t byte) { buf_[pos_++] = byte; }
  /// Copies `length` (1..kMaxCopy) bytes starting `distance` (1..dictSize) bytes back; call
  /// only after Room() answered true. A copy past the declared size is cut there. False
  /// when `distance` is out of range.
  bool Copy(std::size_t distance, std::size_t length) {
    if (distance - 1 >= dict_) return false;
    if (length > end_ - pos_) length = end_ - pos_;
    std::uint8_t* d = buf_.get() + pos_;
    const std::uint8_t* s = d - distance;
    pos_ += length;
    if (distance >= 8) {
      // Eight at a time; the buffer has room past the end for the last step's spill.
      for (std::uint8_t* e = d + length; d < e; d += 8, s += 8) std::memcpy(d, s, 8);
    } else {
      for (std::size_t i = 0; i < length; ++i) d[i] = s[i];
    }
    return true;
  }
  /// The byte `distance` (1..dictSize) places before the next one.
  std::uint8_t Back(std::size_t distance) const { return buf_[pos_ - distance]; }
  /// Bytes delivered so far (those still in the buffer included).
  std::uint64_t Produced() const { return base_ + (pos_ - dict_); }
  /// Bytes still owed to reach the declared size.
  std::uint64_t Remaining() const { return total_ - Produced(); }
  /// True when Room() ended because the sink stopped rather than at the declared size.
  bool Stopped() const { return stopped_; }
  /// CRC-16 of every byte handed to the sink.
  std::uint16_t Crc() const { return crc_; }

 private:
  bool Advance();  // flushes, slides the window, recomputes the stops
  void SetStops();

  const Sink& sink_;
  std::uint64_t total_;
  std::size_t dict_;
  std::size_t span_;          // bytes gathered before a flush: kSpan, or less for a small member
  // Sized to the member and cleared only where the window starts: a small member must not
  // pay for clearing the whole span (past the dictionary, only bytes written are read).
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t pos_;           // next write index; the window is the dict_ bytes before it
  std::size_t flushed_;       // bytes before this index were already sent
  std::size_t stop_ = 0;      // Room() calls Advance() from here
  std::size_t end_ = 0;       // index where the declared size is reached (or the buffer's end)
  std::uint64_t base_ = 0;    // bytes produced before index dict_
  std::uint16_t crc_ = 0;
  bool stopped_ = false;
};

}  // namespace lha
