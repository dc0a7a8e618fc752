// The packer of -lh5-, -lh6- and -lh7- (and -lh4-, and ARJ's methods 1-3, which share the
// format): LZ77 with hash chains and one step of lazy matching, coded in blocks, each with
// static Huffman tables fitted to it. Pure: bytes in, bytes out through a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace lha {

/// Receives packed bytes in order; returns false to stop (then Write and Finish answer false).
using ByteSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

/// The constants of one static-Huffman method.
struct StaticFormat {
  std::size_t window;   ///< farthest reference: 8192 (-lh5-), 32768, 65536; ARJ 26624
  int classes;          ///< distance classes: 14, 16, 17; ARJ 17
  int classBits;        ///< width of their count: 4 or 5
};

constexpr StaticFormat kLh5{8192, 14, 4};
constexpr StaticFormat kLh6{32768, 16, 5};
constexpr StaticFormat kLh7{65536, 17, 5};

class Encoder {
 public:
  Encoder(const StaticFormat& format, ByteSink sink);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  /// Packs `size` more bytes; false once the sink refused.
  bool Write(const void* data, std::size_t size);
  /// Packs what is left and sends the last bits; false when the sink refused.
  bool Finish();
  /// Packed bytes handed to the sink so far.
  std::uint64_t PackedSize() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lha
