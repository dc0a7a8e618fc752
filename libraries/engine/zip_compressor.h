// Deflating the small files of a ZIP archive ahead of libzip, on every core: libzip writes
// members one after another, so while it stores one, workers compress the next ones into
// memory (bounded), and libzip takes each as data already compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class ZipCompressor {
 public:
  /// A file deflated whole (raw deflate, as a ZIP member holds it).
  struct Result {
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  ///< bytes read from the file
    std::string error;       ///< why the file could not be read (then the rest is unset)
  };

  /// Files of at most this size are deflated ahead; larger ones are left to libzip.
  static constexpr std::uint64_t kLargest = 1 << 20;

  /// `level` 1-9; `threads` workers (at least one).
  ZipCompressor(int level, unsigned threads);
  ~ZipCompressor();  ///< stops the workers; results not taken are dropped
  ZipCompressor(const ZipCompressor&) = delete;
  ZipCompressor& operator=(const ZipCompressor&) = delete;

  /// Queues the file `path` of about `size` bytes; the ticket to take its result with.
  /// Before Start only.
  std::size_t Add(const std::string& path, std::uint64_t size);
  /// Starts the workers on the queued files, in order.
  void Start();
  /// Waits for the result of `ticket` and hands it over; each ticket is taken once, and in
  /// the order given (what is not taken in time holds the workers back).
  Result Take(std::size_t ticket);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
