/*
 * Holds decoded output with enough history for back-references. Copy repeats earlier bytes at
 * pos_, and once pos_ reaches kFlushAt, Drain sends the unsent bytes to the sink, adds them to the
 * running CRC-32, and moves the last kSize bytes to the front, so later references still find
 * them.
 */
#include "arj_window.h"

#include <algorithm>
#include <cstring>

#include "crc32.h"

namespace arj {

Window::Window(const Sink& sink, std::uint64_t total)
    : sink_(sink),
      total_(total),
      buf_(new std::uint8_t[static_cast<std::size_t>(std::min<std::uint64_t>(total, kFlushAt)) + kSlack]) {}

bool Window::Drain(std::string& error) {
  if (pos_ > sent_) {
    crc_ = engine::Crc32(buf_.get() + sent_, pos_ - sent_, crc_);
    if (!sink_(buf_.get() + sent_, pos_ - sent_)) {
      error = "extraction stopped by the caller";
      return false;
    }
  }
  const std::size_t keep = std::min(pos_, kSize);
  std::memmove(buf_.get(), buf_.get() + pos_ - keep, keep);
  base_ += pos_ - keep;
  pos_ = sent_ = keep;
  return true;
}

bool Window::Copy(std::uint32_t distance, std::uint32_t length, std::string& error) {
  // distance is one less than the real gap (from is to - distance - 1), so 0 copies the previous
  // byte.
  if (distance >= kSize || distance >= Written()) {
    error = "corrupt data: a reference reaches before the start of the data";
    return false;
  }
  if (length > Remaining()) {
    error = "corrupt data: a match runs past the declared size";
    return false;
  }
  std::uint8_t* to = buf_.get() + pos_;
  const std::uint8_t* from = to - distance - 1;
  // A gap of at least 8 keeps each 8-byte read from overlapping the bytes being written.
  if (distance >= 7) {
    // Eight bytes at a time: each word read lies wholly before the one being written, so an
    // overlapping reference still repeats correctly; the slack takes the overrun.
    for (std::uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
  } else {
    for (std::uint32_t i = 0; i < length; ++i) to[i] = from[i];
  }
  pos_ += length;
  // Drain runs only at the threshold, keeping the sink's calls few.
  return pos_ < kFlushAt || Drain(error);
}

bool Window::Flush(std::string& error) { return Drain(error); }

}  // namespace arj
