// Writing ZIP archives with libzip: members kept from an existing archive are copied without
// recompressing, new ones deflated, names in UTF-8 with the language-encoding flag, times
// exact to the second (extended-timestamp field) and Unix permissions.
#pragma once

#include <memory>
#include <string>

#include "writer.h"

namespace engine {

/// The ZIP writer (PackOptions::method "store" or a level of 0 stores, else deflate).
std::unique_ptr<Writer> MakeZipWriter();

}  // namespace engine
