// CAB: read through libarchive; a name libarchive drops (gcab flags even CP932 names as
// UTF-8, and libarchive cannot convert those) is read back from the cabinet's file table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format.h"

namespace engine {

/// The cabinet family's unit.
const FormatUnit& CabFormat();

/// The names of the file table of the cabinet at `offset` in `path`, in table order, as
/// stored; empty when the header or table cannot be read.
std::vector<std::string> ReadCabNames(const std::string& path, std::uint64_t offset);

}  // namespace engine
