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

/// Copies the file `in`, a ZIP archive that follows something else (a self-extractor's
/// program), to `out` (an empty file) with the archive's offsets counting from the start of
/// the file, so that ZIP readers accept the whole file. False with `error` when `in` ends in
/// no sound ZIP directory.
bool RebaseZip(int in, int out, std::string& error);

}  // namespace engine
