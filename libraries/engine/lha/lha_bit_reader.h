// Most-significant-bit-first reader over one member's compressed bytes, as every LHA
// method consumes them. Past the member's last byte it yields zero bits, so that decoders
// may look ahead near the end; Overrun() tells whether any of those were consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lha {

/// Fills `buf` with at most `len` bytes; returns 0 at the end of the source.
using Pull = std::function<std::size_t(std::uint8_t* buf, std::size_t len)>;

class BitReader {
 public:
  /// Reads at most `limit` bytes through `pull`.
  BitReader(const Pull& pull, std::uint64_t limit);

  /// The next `n` bits (1..32) without consuming them.
  std::uint32_t Peek(int n) {
    if (count_ < n) Refill();
    return static_cast<std::uint32_t>(bits_ >> (64 - n));
  }
  /// Consumes `n` bits (0..32) already looked at: a Peek(m) with m >= n must come first.
  /// No refill check, since every look-up of a code ends here.
  void Skip(int n) {
    bits_ <<= n;
    count_ -= n;
  }
  /// Reads and consumes `n` bits (0..32).
  std::uint32_t Get(int n) {
    if (n == 0) return 0;
    const std::uint32_t v = Peek(n);
    bits_ <<= n;
    count_ -= n;
    return v;
  }
  /// True once more bits were consumed than the member holds (truncated or corrupt data).
  bool Overrun() const { return count_ < padding_; }

 private:
  void Refill();  // tops the bit buffer up to at least 56 bits

  const Pull& pull_;
  std::uint64_t remaining_;          // bytes still to pull from the source
  std::vector<std::uint8_t> buffer_;
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t bits_ = 0;           // unread bits, oldest highest
  int count_ = 0;                    // how many of bits_ are unread
  int padding_ = 0;                  // zero bits past the end among the unread ones
};

}  // namespace lha
