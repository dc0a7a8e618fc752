#include "lha_decode_larc.h"

#include <array>
#include <cstring>

#include "lha_decode_steps.h"

namespace lha {

namespace {

constexpr std::size_t kLzsRing = 2048;
constexpr std::size_t kLzsStart = kLzsRing - 17;  // the packer's first write position
constexpr std::size_t kLz5Ring = 4096;
constexpr std::size_t kLz5Start = kLz5Ring - 18;

// The -lz5- packer's ring before its first byte: 13 copies of each byte value, every value
// rising, every value falling, 128 zeros, then spaces.
std::array<std::uint8_t, kLz5Ring> MakeLz5Ring() {
  std::array<std::uint8_t, kLz5Ring> ring{};
  std::size_t j = 0;
  for (int v = 0; v < 256; ++v) {
    for (int k = 0; k < 13; ++k) ring[j++] = static_cast<std::uint8_t>(v);
  }
  for (int v = 0; v < 256; ++v) ring[j++] = static_cast<std::uint8_t>(v);
  for (int v = 255; v >= 0; --v) ring[j++] = static_cast<std::uint8_t>(v);
  for (int k = 0; k < 128; ++k) ring[j++] = 0;
  while (j < kLz5Ring) ring[j++] = ' ';
  return ring;
}

// The distance back from the next byte to ring position `pos`, for a packer whose ring
// started at `start`; a position equal to the next byte's own is a whole ring back.
std::size_t Distance(std::uint64_t produced, std::size_t pos, std::size_t start, std::size_t ring) {
  const std::size_t here = static_cast<std::size_t>((produced + start) % ring);
  const std::size_t d = (here + ring - pos) % ring;
  return d == 0 ? ring : d;
}

}  // namespace

const std::uint8_t* Lz5InitialWindow() {
  // Window index i holds the byte (dict - i) back from the first byte: ring place start - (dict - i).
  static const std::array<std::uint8_t, kLz5Ring> kWindow = [] {
    const std::array<std::uint8_t, kLz5Ring> ring = MakeLz5Ring();
    std::array<std::uint8_t, kLz5Ring> w{};
    for (std::size_t i = 0; i < kLz5Ring; ++i) w[i] = ring[(kLz5Start + i) % kLz5Ring];
    return w;
  }();
  return kWindow.data();
}

bool DecodeLzs(BitReader& in, Window& out, std::string& error) {
  while (out.Room()) {
    if (in.Get(1)) {
      out.Literal(static_cast<std::uint8_t>(in.Get(8)));
    } else {
      const std::size_t pos = in.Get(11);
      const std::size_t length = in.Get(4) + 2;
      const std::size_t distance = Distance(out.Produced(), pos, kLzsStart, kLzsRing);
      if (!CopyMatch(out, distance, length, error)) return false;
    }
    if (in.Overrun()) return Fail(error, "truncated data");
  }
  return true;
}

bool DecodeLz5(BitReader& in, Window& out, std::string& error) {
  unsigned flags = 0;  // the current flag byte, low bit next, with a marker bit above
  while (out.Room()) {
    if (flags <= 1) flags = in.Get(8) | 0x100;
    if (flags & 1) {
      out.Literal(static_cast<std::uint8_t>(in.Get(8)));
    } else {
      const std::size_t lo = in.Get(8);
      const std::size_t hi = in.Get(8);
      const std::size_t pos = lo | (hi & 0xF0) << 4;
      const std::size_t distance = Distance(out.Produced(), pos, kLz5Start, kLz5Ring);
      if (!CopyMatch(out, distance, (hi & 0x0F) + 3, error)) return false;
    }
    flags >>= 1;
    if (in.Overrun()) return Fail(error, "truncated data");
  }
  return true;
}

}  // namespace lha
