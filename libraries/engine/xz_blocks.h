// xz files decoded block by block on several threads. The index at the end of a file says
// where every block starts and how large it is, so each thread decodes a block of its own
// from there; the block being read goes straight out, a block decoded ahead keeps a
// bounded buffer and waits when it is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "stream_codecs.h"

namespace engine {

/// Reads at most `len` bytes from byte `offset` of the input into `buf`: the count, 0 past
/// the end, -1 on a read error.
using ReadAt = std::function<long(std::uint8_t* buf, std::size_t len, std::uint64_t offset)>;

/// What an xz decoder may hold at once: dictionaries, compressed input and decoded output
/// waiting to go out.
constexpr std::uint64_t kXzMemoryBudget = 36 << 20;
/// The same for a file decoded block by block: its pieces are taken straight by the reader,
/// with no read-ahead queue (8 MiB) after them, so the blocks decoded ahead may hold that much
/// more: a whole block of xz -6 (24 MiB) beside the two 8 MiB dictionaries.
constexpr std::uint64_t kXzBlocksBudget = kXzMemoryBudget + (8 << 20);

/// How the blocks of a file are shared out: `workers` decoders, the blocks decoded ahead
/// holding at most `ahead` bytes.
struct XzShare {
  unsigned workers = 0;
  std::size_t ahead = 0;
};

/// The share within kXzBlocksBudget of `blocks` blocks, the largest `largest` bytes
/// decoded, each decoder needing `decoderMemory` (lzma_raw_decoder_memusage), on at most
/// `threads` threads; nullopt when two decoders and an eighth of a block ahead do not fit.
std::optional<XzShare> ShareXzBudget(std::uint64_t decoderMemory, std::uint64_t largest,
                                     std::uint64_t blocks, unsigned threads);

/// An xz file decoded block by block on worker threads and read out in order by one reader,
/// which decodes nothing itself.
class XzBlockReader {
 public:
  /// Starts decoding the xz file of `size` bytes on at most `threads` threads; null (nothing
  /// read out) when the file does not lend itself to it, as for DecodeXzBlocks.
  static std::unique_ptr<XzBlockReader> Open(ReadAt readAt, std::uint64_t size, unsigned threads);
  /// Stops the workers and waits for them.
  virtual ~XzBlockReader() = default;

  /// The next piece of decoded data in `data`, valid until the next call: its size, 0 at the
  /// end, -1 on failure (Status() and Error() say how, as DecodeXz would).
  virtual long Read(const std::uint8_t** data) = 0;
  virtual DecodeStatus Status() const = 0;
  virtual const std::string& Error() const = 0;
};

/// Decodes the xz file of `size` bytes (streams one after another, as DecodeXz takes them)
/// block by block on at most `threads` threads, pushing the data in order from the calling
/// thread, with the results DecodeXz would give. Nothing (nullopt: nothing pushed, `error`
/// untouched) when the file does not lend itself to it: one thread, fewer than two blocks,
/// an index that does not decode, a block header that does not agree with the index or
/// lacks its sizes, or dictionaries too large for kXzBlocksBudget; then DecodeXz reads it.
std::optional<DecodeStatus> DecodeXzBlocks(const ReadAt& readAt, std::uint64_t size,
                                           const Push& push, unsigned threads,
                                           std::string& error);

}  // namespace engine
