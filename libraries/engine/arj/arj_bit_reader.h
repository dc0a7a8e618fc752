// Most-significant-bit-first reader over one member's compressed bytes, as both ARJ decoders
// consume them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace arj {

class BitReader {
 public:
  /// Pulls at most `len` bytes into `buf`; returns 0 at the end of the source.
  using Pull = std::function<std::size_t(std::uint8_t* buf, std::size_t len)>;

  /// Reads at most `limit` bytes through `pull`. Past them it yields zero bits, so that a
  /// decoder may look ahead near the end; Overrun() tells whether any were consumed.
  BitReader(Pull pull, std::uint64_t limit);

  /// The next `n` bits (1..32) without consuming them.
  std::uint32_t Peek(int n) {
    if (count_ < n) Fill();
    return PeekBuffered(n);
  }
  /// Consumes `n` bits (0..32).
  void Skip(int n) {
    if (count_ < n) Fill();
    count_ -= n;
  }
  /// Reads and consumes `n` bits (0..32).
  std::uint32_t Get(int n) {
    if (n == 0) return 0;
    std::uint32_t v = Peek(n);
    count_ -= n;
    return v;
  }
  /// Makes the next 32 bits readable by PeekBuffered and SkipBuffered, so that a decoder
  /// checks the buffer once per symbol instead of once per field.
  void Ensure32() {
    if (count_ < 32) Fill();
  }
  /// Peek and Skip for bits made readable by Ensure32 (n <= what is left of them).
  std::uint32_t PeekBuffered(int n) const {
    return static_cast<std::uint32_t>(bits_ >> (count_ - n)) &
           static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1);
  }
  void SkipBuffered(int n) { count_ -= n; }
  std::uint32_t GetBuffered(int n) {
    const std::uint32_t v = PeekBuffered(n);
    count_ -= n;
    return v;
  }
  /// True once more bits were consumed than the member holds (truncated or corrupt data).
  bool Overrun() const { return loaded_ * 8 - static_cast<std::uint64_t>(count_) > delivered_ * 8; }

 private:
  void Fill();  // tops the bit buffer up to at least 56 bits (called below 33)

  Pull pull_;
  std::uint64_t remaining_;             // bytes still to pull from the source
  std::uint64_t delivered_ = 0;         // bytes the source delivered
  std::uint64_t loaded_ = 0;            // bytes moved into bits_, zero padding included
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool sourceDone_ = false;
  std::uint64_t bits_ = 0;              // the low `count_` bits are unread, oldest highest
  int count_ = 0;
};

}  // namespace arj
