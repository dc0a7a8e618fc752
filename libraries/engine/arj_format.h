// ARJ: read by our own reader (libarchive reads no ARJ), see arj/.
#pragma once

#include "format.h"

namespace engine {

/// The ARJ family's unit.
const FormatUnit& ArjFormat();

}  // namespace engine
