// tar (plain or compressed with gzip, bzip2, compress, xz, lzma, lzip, zstd) and single
// compressed files: read through libarchive with one reader.
#pragma once

#include "format.h"

namespace engine {

/// The tar family's unit: a tar, plain or compressed.
const FormatUnit& TarFormat();

/// Single compressed files (one item, named after the archive), and the way in to a
/// compressed tar: its probe refines to Tar when the stream holds one.
const FormatUnit& CompressedFormat();

}  // namespace engine
