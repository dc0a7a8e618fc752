/*
 * Walks an LHA archive through a read callback, keeping a window of bytes in buf_ whose next
 * unread byte lies at offset_ in the source. Next passes over the previous member's unread data,
 * seeking where it can, then parses the fixed header and any level 1 extended headers and records
 * where the data starts. Extract and CopyData never take more than dataLeft_ bytes through
 * PullData. For a Macintosh member, the first 128 decoded bytes are tested for MacBinary and the
 * source is sought back, so Extract decodes from the start and passes on only the data fork.
 */
#include "lha_reader.h"

#include <algorithm>
#include <cstring>

namespace lha {
namespace {

constexpr std::size_t kMacBinaryHeader = 128;
constexpr std::size_t kMinHeader = 22;  // the shortest fixed part of any level
constexpr std::size_t kMaxPaddingScan = 1 << 16;

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// CRC-16 with polynomial 0x1021, not reflected, from 0: MacBinary II's header check.
std::uint16_t CrcXmodem(const std::uint8_t* p, std::size_t n) {
  unsigned crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<unsigned>(p[i]) << 8;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return static_cast<std::uint16_t>(crc);
}

// Rounds up to a multiple of 128: Padded(200) is 256, while Padded(0) and Padded(128) stay as they
// are.
std::uint64_t Padded(std::uint64_t n) { return (n + 127) / 128 * 128; }

}  // namespace

bool IsMacBinary(const std::uint8_t* h, std::uint64_t size, std::uint64_t& dataFork) {
  // Version 0, a name of 1-63 bytes, the two zero bytes at 74 and 82.
  if (h[0] != 0 || h[1] < 1 || h[1] > 63 || h[74] != 0 || h[82] != 0) return false;
  const std::uint64_t data = Be32(h + 83);
  const std::uint64_t resource = Be32(h + 87);
  // MacBinary II and later carry a CRC of the header; the first version does not.
  if (h[122] >= 129 && CrcXmodem(h, 124) != (h[124] << 8 | h[125])) return false;
  // The forks follow the header, each padded to 128 bytes (the last one maybe not).
  const std::uint64_t body = size - kMacBinaryHeader;
  // A data fork of 300 bytes and no resource fork fits a member of 128 + 384 bytes, or of 128 +
  // 300 when the fork is left unpadded.
  const bool fits = body == Padded(data) + Padded(resource) ||
                    body == Padded(data) + resource || (resource == 0 && body == data);
  if (!fits) return false;
  dataFork = data;
  return true;
}

std::size_t FindFirstHeader(const std::uint8_t* data, std::size_t n) {
  // Bytes 2 and 6 are the dashes around a method name such as "-lh5-", a quick filter before the
  // full parse; kMinHeader bytes keep both indexes inside `data`.
  for (std::size_t i = 0; i + kMinHeader <= n; ++i) {
    const std::uint8_t* p = data + i;
    if (p[2] != '-' || p[6] != '-') continue;
    const std::size_t fixed = FixedHeaderLength(p, n - i);
    Header h;
    std::size_t next = 0;
    std::string error;
    if (fixed != 0 && fixed <= n - i && ParseFixedHeader(p, fixed, h, next, error) &&
        FindMethod(h.method) != nullptr) {
      return i;
    }
  }
  return n;
}

Reader::Reader(ReadFn read, SeekFn seek) : read_(std::move(read)), seek_(std::move(seek)) {}

std::size_t Reader::Fill(std::size_t want) {
  if (buf_.size() - pos_ >= want) return buf_.size() - pos_;
  // Consumed bytes are dropped so the buffer does not grow with the archive. Reads of at least
  // 4096 bytes then follow until `want` is met, so the result is below `want` only at the source's
  // end.
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
  while (buf_.size() < want) {
    const std::size_t have = buf_.size();
    const std::size_t chunk = std::max<std::size_t>(want - have, 4096);
    buf_.resize(have + chunk);
    const std::size_t got = std::min(read_(buf_.data() + have, chunk), chunk);
    buf_.resize(have + got);
    if (got == 0) break;
  }
  return buf_.size();
}

std::size_t Reader::PullData(std::uint8_t* out, std::size_t len) {
  // Buffered bytes are served first, and only an empty buffer sends the read straight into `out`,
  // so a call may return fewer bytes than asked; 0 means the source ended.
  len = static_cast<std::size_t>(std::min<std::uint64_t>(len, dataLeft_));
  std::size_t n = std::min(len, buf_.size() - pos_);
  if (n > 0) {
    std::memcpy(out, buf_.data() + pos_, n);
    pos_ += n;
  } else if (len > 0) {
    n = std::min(read_(out, len), len);
  }
  dataLeft_ -= n;
  offset_ += n;
  return n;
}

bool Reader::SeekTo(std::uint64_t offset) {
  if (!seek_ || !seek_(offset)) return false;
  buf_.clear();
  pos_ = 0;
  offset_ = offset;
  return true;
}

bool Reader::SkipData(std::string& error) {
  if (dataLeft_ == 0) return true;
  const std::uint64_t target = offset_ + dataLeft_;
  // A seek is tried only when the data reaches past the buffer; a failed one falls back to reading
  // through, 8 KB at a time.
  if (dataLeft_ > buf_.size() - pos_ && SeekTo(target)) {
    dataLeft_ = 0;
    return true;
  }
  std::uint8_t scratch[8192];
  while (dataLeft_ > 0) {
    if (PullData(scratch, sizeof scratch) == 0) {
      error = "truncated data";
      return false;
    }
  }
  return true;
}

bool Reader::OnlyPadding() {
  // Old transfers padded files with zeros or ^Z; anything else is a damaged header.
  const std::size_t n = Fill(kMaxPaddingScan);
  return std::all_of(buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                     buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + std::min(n, kMaxPaddingScan)),
                     [](std::uint8_t b) { return b == 0 || b == 0x1A; });
}

Status Reader::ReadHeader(Header& h, std::string& error) {
  const std::size_t avail = Fill(kHeaderPrefix);
  // A zero first byte ends the archive; the level 2 writer pads its headers so their first byte is
  // never zero.
  if (avail == 0 || buf_[pos_] == 0) return Status::End;
  const std::size_t fixed = FixedHeaderLength(buf_.data() + pos_, avail);
  if (fixed == 0) {
    if (OnlyPadding()) return Status::End;
    // Fewer than kMinHeader bytes left means the source was cut inside a header rather than
    // holding a wrong one.
    const bool cut = avail < kMinHeader;
    error = cut ? "truncated header" : "corrupt archive: not an LHA header";
    return cut ? Status::Truncated : Status::BadHeader;
  }
  if (Fill(fixed) < fixed) {
    error = "truncated header";
    return Status::Truncated;
  }
  std::size_t next = 0;
  if (!ParseFixedHeader(buf_.data() + pos_, fixed, h, next, error)) return Status::BadHeader;
  headerOffset_ = offset_;
  rawHeader_.assign(buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + fixed));
  pos_ += fixed;
  offset_ += fixed;
  // Level 1: the extended headers follow, counted in the packed size.
  while (next != 0) {
    // Level 1 extended headers are counted in the packed size, so one larger than what is left of
    // it is damage; this also keeps the subtraction below from wrapping.
    if (next > h.packedSize) {
      error = "corrupt archive: extended headers larger than the member";
      return Status::BadHeader;
    }
    if (h.headerSize + next > kMaxHeaderSize) {
      error = "corrupt archive: extended headers larger than any packer writes";
      return Status::BadHeader;
    }
    if (Fill(next) < next) {
      error = "truncated header";
      return Status::Truncated;
    }
    // ParseLevel1Extension overwrites `next` with the following header's size, so this one's size
    // is kept first.
    const std::size_t size = next;
    if (!ParseLevel1Extension(buf_.data() + pos_, size, h, next, error)) return Status::BadHeader;
    rawHeader_.insert(rawHeader_.end(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
    pos_ += size;
    offset_ += size;
    h.packedSize -= size;
    h.headerSize += size;
  }
  FinishHeader(h);
  return Status::Ok;
}

Status Reader::Next(Header& h, std::string& error) {
  if (haveMember_) {
    haveMember_ = false;
    if (!SkipData(error)) return Status::Truncated;
  }
  const Status s = ReadHeader(h, error);
  if (s != Status::Ok) return s;
  current_ = h;
  method_ = FindMethod(h.method);
  haveMember_ = true;
  dataStart_ = offset_;
  dataLeft_ = h.packedSize;
  contentSize_ = h.originalSize;
  macBinary_ = false;
  // Only a known, non-folder method from a Macintosh packer with more than 128 bytes of data can
  // hold a MacBinary header.
  if (h.os == 'm' && method_ != nullptr && !method_->folder && h.originalSize > kMacBinaryHeader) {
    LookForMacBinary();
  }
  return Status::Ok;
}

void Reader::LookForMacBinary() {
  // Decode the first 128 bytes, then go back to the data's start for the real extraction.
  if (!seek_) return;
  std::uint8_t head[kMacBinaryHeader];
  std::size_t got = 0;
  // Returning false once 128 bytes are held stops the decoder; its result and CRC are not needed
  // here.
  const Sink first = [&](const std::uint8_t* p, std::size_t n) {
    const std::size_t take = std::min(n, kMacBinaryHeader - got);
    std::memcpy(head + got, p, take);
    got += take;
    return got < kMacBinaryHeader;
  };
  std::uint16_t crc = 0;
  std::string ignored;
  const Pull pull = [this](std::uint8_t* b, std::size_t n) { return PullData(b, n); };
  DecodeData(*method_, pull, current_.packedSize, current_.originalSize, first, crc, ignored);
  const std::uint64_t size = current_.originalSize;
  if (!SeekTo(dataStart_)) {
    dataLeft_ = 0;  // cannot go back: the member reads as broken
    return;
  }
  // The seek set offset_ back to the data's start, so restoring dataLeft_ lets Extract decode the
  // member again from its first byte.
  dataLeft_ = current_.packedSize;
  if (got == kMacBinaryHeader && IsMacBinary(head, size, macDataFork_)) {
    macBinary_ = true;
    contentSize_ = macDataFork_;
  }
}

Status Reader::CopyData(const Sink& sink, std::string& error) {
  std::uint8_t chunk[1 << 15];
  while (dataLeft_ > 0) {
    const std::size_t n = PullData(chunk, sizeof chunk);
    if (n == 0) {
      error = "truncated data";
      return Status::Truncated;
    }
    if (!sink(chunk, n)) return Status::Stopped;
  }
  return Status::Ok;
}

Status Reader::Extract(const Sink& sink, std::string& error) {
  if (!haveMember_) {
    error = "no current member";
    return Status::Corrupt;
  }
  if (method_ == nullptr) {
    error = "unknown compression method " + current_.method;
    return Status::Unsupported;
  }
  if (method_->folder) return Status::Ok;
  // A MacBinary member: only the data fork, which starts after the 128-byte header.
  std::uint64_t at = 0;
  // `at` is the decoded offset where this chunk begins, and only its overlap with [128, 128 +
  // fork) goes to `sink`. Other bytes return true, so decoding runs on through the whole member.
  // With at = 100, n = 100 and a fork of 50, bytes 28 to 77 of the chunk are passed.
  const Sink fork = [&](const std::uint8_t* p, std::size_t n) {
    const std::uint64_t begin = kMacBinaryHeader, end = kMacBinaryHeader + macDataFork_;
    const std::uint64_t from = std::max(at, begin), to = std::min(at + n, end);
    at += n;
    return from >= to || sink(p + (from - (at - n)), static_cast<std::size_t>(to - from));
  };
  const Pull pull = [this](std::uint8_t* b, std::size_t n) { return PullData(b, n); };
  std::uint16_t crc = 0;
  const DataResult r = DecodeData(*method_, pull, dataLeft_, current_.originalSize,
                                  macBinary_ ? fork : sink, crc, error);
  switch (r) {
    case DataResult::Ok:
      break;
    case DataResult::Corrupt:
      return Status::Corrupt;
    case DataResult::Truncated:
      return Status::Truncated;
    case DataResult::Stopped:
      return Status::Stopped;
  }
  // The CRC is compared only after a complete decode; a stopped or failed one has returned
  // already.
  if (crc != current_.crc) {
    error = "CRC error";
    return Status::Crc;
  }
  return Status::Ok;
}

}  // namespace lha
