// Reads LHA archives from a byte source: each member's header, then its data through the
// decoder its method names. Pure: it never touches files, so it is tested from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lha_decoder.h"
#include "lha_header.h"

namespace lha {

/// Fills `buf` with at most `len` bytes; returns 0 at the end of the source.
using ReadFn = std::function<std::size_t(void* buf, std::size_t len)>;
/// Moves the source to `offset` bytes from where the reader started; false when it cannot.
using SeekFn = std::function<bool(std::uint64_t offset)>;

/// How a reader call ended.
enum class Status {
  Ok,
  End,          ///< no more members
  BadHeader,    ///< a header fails its checks: nothing after it can be trusted
  Truncated,    ///< the source ended inside a header or a member's data
  Corrupt,      ///< this member's data does not decode; the next member can be read
  Crc,          ///< this member's data decoded but its CRC-16 differs
  Unsupported,  ///< this member's method is not one we know
  Stopped,      ///< the sink asked to stop
};

class Reader {
 public:
  /// Reads through `read` from the archive's first header. With `seek`, members are
  /// skipped without reading them, and a Macintosh member's first bytes can be looked at
  /// before it is extracted (see ContentSize).
  explicit Reader(ReadFn read, SeekFn seek = {});

  /// Reads the next member's header, first passing over the previous member's unread data.
  Status Next(Header& h, std::string& error);
  /// Decodes the current member into `sink` and checks its size and CRC-16. A member of a
  /// Macintosh packer wrapped in MacBinary delivers its data fork only.
  Status Extract(const Sink& sink, std::string& error);
  /// Bytes Extract delivers for the current member: its original size, or the data fork's
  /// size of a MacBinary member.
  std::uint64_t ContentSize() const { return contentSize_; }
  /// Where the current member's header starts, counted from where the reader started.
  std::uint64_t HeaderOffset() const { return headerOffset_; }
  /// The current member's header as stored (with a level 1 header's extended headers).
  const std::vector<std::uint8_t>& RawHeader() const { return rawHeader_; }
  /// Hands the current member's packed data to `sink` unchanged.
  Status CopyData(const Sink& sink, std::string& error);

 private:
  std::size_t Fill(std::size_t want);  // buffers at least `want` bytes if the source has them
  std::size_t PullData(std::uint8_t* buf, std::size_t len);  // the current member's data
  bool SkipData(std::string& error);
  bool SeekTo(std::uint64_t offset);
  bool OnlyPadding();  // whether nothing but end-of-file padding is left
  Status ReadHeader(Header& h, std::string& error);
  void LookForMacBinary();

  ReadFn read_;
  SeekFn seek_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;            // next unread byte in buf_
  std::uint64_t offset_ = 0;       // offset of buf_[pos_] in the source
  bool haveMember_ = false;        // a header was read and its data not yet passed
  Header current_;
  const Method* method_ = nullptr;
  std::uint64_t dataStart_ = 0;    // offset of the current member's data
  std::uint64_t dataLeft_ = 0;     // its bytes not yet consumed
  std::uint64_t contentSize_ = 0;
  std::vector<std::uint8_t> rawHeader_;
  std::uint64_t headerOffset_ = 0;
  std::uint64_t macDataFork_ = 0;  // data fork length of a MacBinary member
  bool macBinary_ = false;
};

/// Where the first member header starts in `data` (a self-extractor's program comes
/// first): the offset of the first place whose fixed header passes its checks and names a
/// method we know; `n` when there is none.
std::size_t FindFirstHeader(const std::uint8_t* data, std::size_t n);

/// When `head` (the first 128 bytes of a member, `size` bytes in all) is a MacBinary
/// header, sets `dataFork` to its data fork's length and answers true.
bool IsMacBinary(const std::uint8_t* head, std::uint64_t size, std::uint64_t& dataFork);

}  // namespace lha
