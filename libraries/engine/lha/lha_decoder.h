// The LHA methods by id: a table from "-lh5-" and its kin to the decoder that reads them
// (one per file, all behind the same call), and the one call that decodes a member's data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lha_bit_reader.h"
#include "lha_window.h"

namespace lha {

/// Decodes until `out` holds its declared size; false with `error` on corrupt input.
using DecodeFn = bool (*)(BitReader& in, Window& out, std::string& error);

/// One method: how far its references reach and which decoder reads it.
struct Method {
  std::string_view id;       ///< "-lh5-"
  bool folder = false;       ///< "-lhd-": no data
  DecodeFn decode = nullptr;  ///< nullptr: stored as it is
  std::size_t window = 0;    ///< bytes a reference may reach back
  const std::uint8_t* (*initial)() = nullptr;  ///< the window before the first byte (nullptr: spaces)
};

/// The method with this id, or nullptr for one we do not know.
const Method* FindMethod(std::string_view id);

/// How decoding a member's data ended.
enum class DataResult { Ok, Corrupt, Truncated, Stopped };

/// Decodes one member: pulls at most `packedSize` bytes through `pull`, hands exactly
/// `originalSize` bytes to `sink` and sets `crc` to their CRC-16. Truncated when `pull`
/// ran dry before the data was complete, Stopped when the sink asked to stop.
DataResult DecodeData(const Method& method, const Pull& pull, std::uint64_t packedSize,
                      std::uint64_t originalSize, const Sink& sink, std::uint16_t& crc,
                      std::string& error);

}  // namespace lha
