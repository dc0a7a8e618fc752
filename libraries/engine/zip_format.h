// ZIP: read through libarchive, found from the end record also behind a self-extractor.
#pragma once

#include "format.h"

namespace engine {

/// The ZIP family's unit.
const FormatUnit& ZipFormat();

}  // namespace engine
