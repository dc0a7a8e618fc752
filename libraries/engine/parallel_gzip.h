// gzip compression on every core, as pigz does it: the data is cut into blocks, each block
// deflated on a worker thread with the 32 KiB before it as its dictionary and ended on a
// byte boundary, so that the pieces, written in order, form one ordinary gzip member that
// any gunzip reads. Memory stays bounded: a few blocks per thread are in flight at a time.
// The same workers make a cabinet's MSZIP blocks: 32 KiB each, "CK" and a whole deflate
// stream of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace engine {

class ParallelGzip {
 public:
  /// Receives the compressed bytes in order; false stops the work (Write and Finish fail).
  /// MSZIP: one call per block, `size` its compressed bytes, `input` its bytes of data.
  using Sink = std::function<bool(const void* data, std::size_t size, std::size_t input)>;

  enum class Framing {
    Gzip,   ///< one gzip member
    Mszip,  ///< a cabinet folder's data blocks (the sink writes each block's header)
  };
  /// MSZIP's block: at most this many bytes of data each.
  static constexpr std::size_t kMszipBlock = 32768;

  /// `level` 1-9 (zlib's levels); `threads` workers (at least one). The calling thread
  /// alone calls the sink.
  ParallelGzip(int level, unsigned threads, Sink sink, Framing framing = Framing::Gzip);
  ~ParallelGzip();  ///< stops the workers; what was not finished is dropped
  ParallelGzip(const ParallelGzip&) = delete;
  ParallelGzip& operator=(const ParallelGzip&) = delete;

  /// Takes more data; false when the sink failed or compression could not go on.
  bool Write(const void* data, std::size_t size);
  /// Compresses what is left (and writes the gzip trailer); false on failure.
  bool Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
