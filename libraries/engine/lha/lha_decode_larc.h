// The LArc methods: -lzs- (2 KB window; a flag bit, then an 8-bit literal or an 11-bit
// position and a 4-bit length) and -lz5- (4 KB window; a flag byte for eight items, then a
// literal byte or two bytes of position and length). Positions are absolute places in the
// packer's ring buffer, which starts part-way in and, for -lz5-, pre-filled with a pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lha_bit_reader.h"
#include "lha_window.h"

namespace lha {

/// The 4096 bytes before the first byte of a -lz5- member, as a Window's initial content.
const std::uint8_t* Lz5InitialWindow();

/// Decodes -lzs- until `out` holds its declared size. False with `error` on corrupt input.
bool DecodeLzs(BitReader& in, Window& out, std::string& error);
/// Decodes -lz5- until `out` holds its declared size. False with `error` on corrupt input.
bool DecodeLz5(BitReader& in, Window& out, std::string& error);

}  // namespace lha
