// Writing tar archives (pax where names need it, UTF-8 names), plain or through gzip or
// bzip2, and single gzip or bzip2 files, with libarchive's writer. Links are stored as links.
#pragma once

#include <memory>

#include "writer.h"

namespace engine {

/// The writer for Format::Tar and Format::Compressed (PackOptions::method "gzip", "bzip2" or
/// "" for none; level 1-9, -1 the compressor's default).
std::unique_ptr<Writer> MakeTarWriter();

}  // namespace engine
