// ZIP: read by our own reader (libarchive where it cannot), found from the end record also
// behind a self-extractor.
#pragma once

#include <memory>

#include "format.h"

namespace engine {

/// The ZIP family's unit.
const FormatUnit& ZipFormat();

/// The family's reader: ours, falling back to libarchive's for what ours does not read.
std::unique_ptr<ItemSource> ZipReader();
/// libarchive's reader alone.
std::unique_ptr<ItemSource> LibarchiveZipReader();

}  // namespace engine
