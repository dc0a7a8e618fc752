// Deflating the small files of a ZIP archive ahead of the writer, on every core: the writer
// puts members out one after another, so while it writes one, workers compress the next
// ones into memory (bounded), and the writer takes each as data already compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {

class ZipCompressor {
 public:
  /// A file deflated whole (raw deflate, as a ZIP member holds it), or the file itself
  /// when deflating does not make it smaller.
  struct Result {
    std::string data;
    bool stored = false;     ///< `data` is the file's own bytes
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  ///< bytes read from the file
    std::string error;       ///< why the file could not be read (then the rest is unset)
  };
  /// Where the file of a ticket is and about how large it is.
  struct File {
    std::string path;
    std::uint64_t size = 0;
  };
  /// The file of ticket `ticket` (< the count given); called on the workers' threads.
  using FileOf = std::function<File(std::size_t ticket)>;

  /// Files of at most this size are deflated ahead; larger ones are left to the writer.
  static constexpr std::uint64_t kLargest = 1 << 20;

  /// Deflates `count` files, tickets 0 to count - 1 in order, at `level` 1-9 on `threads`
  /// workers (at least one), asking `fileOf` for each only when its turn comes, so that
  /// nothing is held per file but those in flight.
  ZipCompressor(int level, unsigned threads, std::size_t count, FileOf fileOf);
  /// Deflates the files given by Add, tickets 0, 1, ... in the order they are given, at
  /// `level` 1-9 on `threads` workers (at least one); the caller bounds how many it gives
  /// ahead of what it takes.
  ZipCompressor(int level, unsigned threads);
  ~ZipCompressor();  ///< stops the workers; results not taken are dropped
  ZipCompressor(const ZipCompressor&) = delete;
  ZipCompressor& operator=(const ZipCompressor&) = delete;

  /// Gives the next file (only to a compressor made without a count); its ticket is the
  /// number of files given before it.
  void Add(File file);

  /// Waits for the result of `ticket` and hands it over; each ticket is taken once, and in
  /// order (what is not taken in time holds the workers back).
  Result Take(std::size_t ticket);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
