#include "arj_bit_reader.h"

#include <algorithm>
#include <cstring>

namespace arj {

BitReader::BitReader(Pull pull, std::uint64_t limit)
    : pull_(std::move(pull)), remaining_(limit), buffer_(65536) {}

void BitReader::Fill() {
  // Whole bytes go in while at least 8 of them are buffered: one load instead of a loop.
  if (end_ - pos_ >= 8 && count_ < 56) {
    std::uint64_t word;
    std::memcpy(&word, buffer_.data() + pos_, 8);
    word = __builtin_bswap64(word);
    const int take = (63 - count_) >> 3;  // 1..7 bytes, so no shift reaches 64
    bits_ = (bits_ << (take * 8)) | (word >> (64 - take * 8));
    pos_ += static_cast<std::size_t>(take);
    loaded_ += static_cast<std::uint64_t>(take);
    count_ += take * 8;
    return;
  }
  while (count_ < 56) {
    if (pos_ == end_ && !sourceDone_) {
      pos_ = end_ = 0;
      if (remaining_ > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        end_ = pull_(buffer_.data(), want);
        remaining_ -= end_;
        delivered_ += end_;
      }
      if (end_ == 0) sourceDone_ = true;
      if (end_ - pos_ >= 8) return Fill();  // count_ < 56 here
    }
    std::uint8_t byte = 0;  // zero padding past the end of the data
    if (pos_ < end_) byte = buffer_[pos_++];
    bits_ = (bits_ << 8) | byte;
    ++loaded_;
    count_ += 8;
  }
}

}  // namespace arj
