// What the reader targets share: the input handed out in pieces, and a sink that reads every
// byte a decoder delivers, so that a sanitizer sees a block reaching past a decoder's window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

/// Hands out the input from `pos` on, at most `piece` bytes at a time.
class Pieces {
 public:
  /// By default the piece size follows the input's length, so that refills fall anywhere.
  Pieces(const std::uint8_t* data, std::size_t size, std::size_t pos = 0)
      : Pieces(data, size, pos, 1 + size % 4099) {}
  Pieces(const std::uint8_t* data, std::size_t size, std::size_t pos, std::size_t piece)
      : pos(std::min(pos, size)), data_(data), size_(size), piece_(piece) {}

  /// Copies the next piece, at most `len` bytes, into `buf`; 0 at the end.
  std::size_t Read(void* buf, std::size_t len) {
    const std::size_t n = std::min({len, piece_, size_ - pos});
    if (n > 0) std::memcpy(buf, data_ + pos, n);
    pos += n;
    return n;
  }

  /// Where the next piece starts (a seekable source moves it, within the input).
  std::size_t pos;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
};

/// Takes decoded bytes and reads each one, up to a bound: a small bomb costs a moment, not
/// minutes.
class Drain {
 public:
  static constexpr std::uint64_t kMaxBytes = 64 << 20;

  /// False once more than kMaxBytes came in all.
  bool Take(const std::uint8_t* p, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    checksum_ = sum;
    total_ += n;
    return !Full();
  }
  /// True once more than kMaxBytes came.
  bool Full() const { return total_ > kMaxBytes; }

 private:
  volatile std::uint8_t checksum_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace fuzz
