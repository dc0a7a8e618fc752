#include "lha_window.h"

#include <algorithm>

#include "lha_crc16.h"

namespace lha {

namespace {
// Bytes gathered before they go to the sink in one piece.
constexpr std::size_t kSpan = 128 * 1024;
}  // namespace

Window::Window(const Sink& sink, std::uint64_t total, std::size_t dictSize,
               const std::uint8_t* initial)
    : sink_(sink),
      total_(total),
      dict_(dictSize),
      span_(static_cast<std::size_t>(std::min<std::uint64_t>(total, kSpan))),
      buf_(new std::uint8_t[dictSize + span_ + kMaxCopy + 8]),
      pos_(dictSize),
      flushed_(dictSize) {
  if (initial != nullptr) {
    std::memcpy(buf_.get(), initial, dictSize);
  } else {
    std::memset(buf_.get(), ' ', dictSize);
  }
  SetStops();
}

void Window::SetStops() {
  const std::size_t span = dict_ + span_;
  const std::uint64_t left = Remaining();
  end_ = left < span + kMaxCopy - pos_ ? pos_ + static_cast<std::size_t>(left) : span + kMaxCopy;
  stop_ = std::min(span, end_);
}

bool Window::Advance() {
  if (pos_ > flushed_) {
    crc_ = Crc16(buf_.get() + flushed_, pos_ - flushed_, crc_);
    if (!sink_(buf_.get() + flushed_, pos_ - flushed_)) {
      flushed_ = pos_;
      stopped_ = true;
      return false;
    }
    flushed_ = pos_;
  }
  if (Remaining() == 0) return false;
  // Keep the last dict_ bytes as the window and start the next stretch after them.
  base_ += pos_ - dict_;
  std::memmove(buf_.get(), buf_.get() + pos_ - dict_, dict_);
  pos_ = flushed_ = dict_;
  SetStops();
  return true;
}

}  // namespace lha
