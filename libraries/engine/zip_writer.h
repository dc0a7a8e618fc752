// Writing ZIP archives, one member after another into the temporary file: members kept from
// an existing archive are copied as they are, new ones deflated (small files ahead on every
// core), names in UTF-8 with the language-encoding flag, times exact to the second
// (extended-timestamp field), Unix permissions, ZIP64 records where sizes, offsets or the
// number of members need them. Memory does not grow with the number of members.
#pragma once

#include <memory>
#include <string>

#include "writer.h"

namespace engine {

/// The ZIP writer (PackOptions::method "store" or a level of 0 stores, else deflate).
std::unique_ptr<Writer> MakeZipWriter();

}  // namespace engine
