// RAR (versions 4 and 5): read through libarchive.
#pragma once

#include "format.h"

namespace engine {

/// The RAR family's unit.
const FormatUnit& RarFormat();

}  // namespace engine
