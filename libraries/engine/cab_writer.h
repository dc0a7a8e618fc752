// Writing cabinets: one folder of MSZIP blocks deflated on every core, names in CP932 where
// every character converts (as Japanese Windows reads them), else in UTF-8 with the
// cabinet's UTF flag.
#pragma once

#include <memory>
#include <string>

#include "writer.h"

namespace engine {

/// The CAB writer (PackOptions::method "none" stores, anything else MSZIP). Packing into an
/// existing cabinet keeps its members (a cabinet cannot be changed in place, so they are
/// extracted to a temporary folder and packed again).
std::unique_ptr<Writer> MakeCabWriter();

}  // namespace engine
