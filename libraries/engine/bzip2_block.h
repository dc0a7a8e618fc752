// One bzip2 block decoded straight from its bits wherever it starts: Huffman tables read
// into lookup tables, the move-to-front and run steps into the block's vector, the
// Burrows-Wheeler transform undone through one packed 32-bit word per byte (the byte and the
// next index side by side), the final run step on the way out, the block's CRC checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace engine {

/// How a block ended. Every failure but Stopped and BadCrc is found before any byte goes out.
enum class Bzip2Block {
  Ok,
  Stopped,        ///< the sink asked to stop
  Randomised,     ///< a block of bzip2 0.9.0 and older with its randomising step, not decoded
  NoMagic,        ///< the bits do not begin with a block magic
  BadOrigin,      ///< the transform's origin lies outside the block
  NoSymbols,      ///< the map of byte values used is empty
  BadTableCount,  ///< not 2 to 6 Huffman tables, or no selector
  BadSelector,    ///< a selector names a table that does not exist
  BadCodeLength,  ///< a code length outside 1 to 20
  BadCode,        ///< lengths that make no prefix code, or bits that are no code of the table
  TooManyGroups,  ///< more groups of 50 symbols than selectors
  TooLarge,       ///< a run or the block longer than the stream's block size
  EndsEarly,      ///< the bits end before the block's end-of-block symbol
  EndsLate,       ///< bits are left between the end-of-block symbol and the block's end
  BadCrc,         ///< the decoded data does not match the block's CRC
};

/// A short English text for `result`, for tests and diagnostics.
const char* Bzip2BlockText(Bzip2Block result);

/// Decodes bzip2 blocks one at a time, keeping its 3.6 MB vector from block to block (one
/// decoder per thread).
class Bzip2BlockDecoder {
 public:
  /// Receives the decoded bytes in order, in pieces of at most kPiece bytes; false stops.
  using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
  static constexpr std::size_t kPiece = 1 << 20;

  Bzip2BlockDecoder();
  ~Bzip2BlockDecoder();
  Bzip2BlockDecoder(const Bzip2BlockDecoder&) = delete;
  Bzip2BlockDecoder& operator=(const Bzip2BlockDecoder&) = delete;

  /// Decodes the block that occupies exactly `nbits` bits from bit `shift` (0-7, first bit
  /// the highest) of `data` (`size` bytes) on, its magic and CRC included, in a stream whose
  /// header says `level` (1-9: blocks of at most level x 100,000 bytes before the final run
  /// step). Work stays bounded by the block size whatever the bits; nothing is read beyond
  /// `size`.
  Bzip2Block Decode(const std::uint8_t* data, std::size_t size, int shift, std::uint64_t nbits,
                    int level, const Sink& sink);

 private:
  std::unique_ptr<std::uint32_t[]> tt_;  // the block's bytes, then each with its next index
  std::unique_ptr<std::uint8_t[]> out_;  // one piece of output
};

}  // namespace engine
