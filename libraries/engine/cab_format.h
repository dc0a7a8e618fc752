// CAB: read by our own reader (cab_source.h), and what it leaves through libarchive; a name
// libarchive drops (gcab flags even CP932 names as UTF-8, and libarchive cannot convert
// those) is read back from the cabinet's file table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format.h"

namespace engine {

/// The cabinet family's unit.
const FormatUnit& CabFormat();

/// Our cabinet reader, with libarchive's for what it leaves.
std::unique_ptr<ItemSource> CabReader();
/// libarchive's cabinet reader alone.
std::unique_ptr<ItemSource> LibarchiveCabReader();

/// The names of the file table of the cabinet at `offset` in `path`, in table order, as
/// stored; empty when the header or table cannot be read.
std::vector<std::string> ReadCabNames(const std::string& path, std::uint64_t offset);

}  // namespace engine
