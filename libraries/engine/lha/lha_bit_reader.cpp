#include "lha_bit_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lha {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}  // namespace

BitReader::BitReader(const Pull& pull, std::uint64_t limit)
    : pull_(pull), remaining_(limit), buffer_(kBufferSize) {}

void BitReader::Refill() {
  if (end_ - pos_ >= 8) {
    // Eight bytes at once, big-endian; only the whole bytes that fit are taken.
    std::uint64_t v;
    std::memcpy(&v, pos_, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    bits_ |= v >> count_;
    pos_ += (63 - count_) >> 3;
    count_ |= 56;
    return;
  }
  while (count_ <= 56) {
    if (pos_ == end_ && remaining_ > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
      const std::size_t got = std::min(pull_(buffer_.data(), want), want);
      remaining_ = got == 0 ? 0 : remaining_ - got;
      pos_ = buffer_.data();
      end_ = pos_ + got;
      if (got >= 8) {
        Refill();
        return;
      }
    }
    if (pos_ < end_) {
      bits_ |= static_cast<std::uint64_t>(*pos_++) << (56 - count_);
    } else if (padding_ < 64) {
      padding_ += 8;  // zeros past the end; a decoder that uses them reports Overrun()
    } else {
      // Far past the end: keep yielding zeros, remembering that the member overran.
      count_ = 56;
      padding_ = 64;
      return;
    }
    count_ += 8;
  }
}

}  // namespace lha
