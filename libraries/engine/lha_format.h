// LHA (.lzh): read by our own reader (lha/, lha_source), every method and header level.
#pragma once

#include "format.h"

namespace engine {

/// The LHA family's unit.
const FormatUnit& LhaFormat();

}  // namespace engine
