// Writing tar archives (ustar headers, pax records where a name or number needs them, UTF-8
// names), plain or through gzip (on every core) or bzip2, and single gzip or bzip2 files.
// Links are stored as links.
#pragma once

#include <memory>

#include "writer.h"

namespace engine {

/// The writer for `request`'s Format::Tar or Format::Compressed (PackOptions::method "gzip",
/// "bzip2" or "" for none; level 1-9, -1 the compressor's default). A tar takes its sources
/// as the walk of the disk finds them (Writer::Walks).
std::unique_ptr<Writer> MakeTarWriter(const Request& request);

}  // namespace engine
