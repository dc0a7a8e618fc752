// Writing cabinets with libgcab: one MSZIP folder, names in CP932 where every character
// converts (as Japanese Windows reads them), else in UTF-8 with the cabinet's UTF flag.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "writer.h"

namespace engine {

/// The CAB writer (PackOptions::method "none" stores, anything else MSZIP). Packing into an
/// existing cabinet keeps its members (a cabinet cannot be changed in place, so they are
/// extracted to a temporary folder and packed again).
std::unique_ptr<Writer> MakeCabWriter();

/// Clears the UTF flag (0x80) of the file-table entries of the cabinet in `fd` whose stored
/// names are among `names` (libgcab sets it on every name that is not plain ASCII, CP932
/// ones too). False when the cabinet's header or file table cannot be read or written.
bool ClearUtfFlags(int fd, const std::unordered_set<std::string>& names);

}  // namespace engine
