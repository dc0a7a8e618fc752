// Decoders of whole compressed files (gzip, xz), pulling compressed bytes and pushing the
// decoded ones in order. Pure: they never touch files, so they are tested from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

/// Fills `buf` with at most `len` bytes; 0 at the end of the input, -1 on a read error.
using Pull = std::function<long(std::uint8_t* buf, std::size_t len)>;
/// Receives decoded bytes in order; returns false to stop decoding.
using Push = std::function<bool(const std::uint8_t* data, std::size_t size)>;

/// How a decoder ended.
enum class DecodeStatus {
  Ok,         ///< every stream decoded and checked
  Corrupt,    ///< data that does not decode, or a check value that does not match
  Truncated,  ///< the input ends inside a stream
  ReadError,  ///< the pull failed
  Stopped,    ///< the push asked to stop
};

/// gzip members one after another (as gzip and pigz write them), each checked against its
/// CRC-32 and size (through ISA-L's inflate in the libraries, zlib's in the self-extractors,
/// which must not need ISA-L where they run). Bytes after the last member that begin no
/// other member end the data, as they do for gzip.
DecodeStatus DecodeGzip(const Pull& pull, const Push& push, std::string& error);

/// One raw deflate stream (a ZIP member's method 8), decoded until its final block; bytes
/// after it are left unread. ISA-L's inflate in the libraries, zlib's in the self-extractors.
/// `inSize` and `outSize`, when known, keep the buffers of small members small.
DecodeStatus InflateRaw(const Pull& pull, const Push& push, std::string& error,
                        std::uint64_t inSize = UINT64_MAX, std::uint64_t outSize = UINT64_MAX);

/// A cabinet folder's MSZIP data: blocks of at most 32 KiB of output, each one raw deflate
/// stream (after its "CK") whose copies may reach back into the blocks before it. One
/// decoder per folder, given its blocks in order; ISA-L's inflate in the libraries, zlib's in
/// the self-extractors.
class MszipDecoder {
 public:
  static constexpr std::size_t kMaxBlock = 32 << 10;
  MszipDecoder();
  ~MszipDecoder();
  MszipDecoder(const MszipDecoder&) = delete;
  MszipDecoder& operator=(const MszipDecoder&) = delete;

  /// Decodes the deflate data of one block (`in`, past its "CK"), which must come to exactly
  /// `outSize` bytes (at most kMaxBlock): those bytes, valid until the next call; null with
  /// `error` set when the data is damaged.
  const std::uint8_t* Block(const std::uint8_t* in, std::size_t inSize, std::size_t outSize,
                            std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<std::uint8_t> out_;      // a block and a byte more: a stream that goes on shows
  std::vector<std::uint8_t> history_;  // the last 32 KiB decoded
};

/// xz streams one after another, through liblzma's multi-threaded decoder with at most
/// `threads` threads (streams of one block decode on one of them).
DecodeStatus DecodeXz(const Pull& pull, const Push& push, unsigned threads, std::string& error);

}  // namespace engine
