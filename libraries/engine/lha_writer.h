// Writing LHA archives with our own codec: new members packed as -lh5- (or -lh6-, -lh7-,
// stored -lh0-) under level 2 headers with the CP932 name and the UTF-16 name; members kept
// from an existing archive are copied byte for byte, headers and packed data unchanged.
#pragma once

#include <memory>

#include "writer.h"

namespace engine {

/// The LHA writer (PackOptions::method "-lh5-" (the default), "-lh6-", "-lh7-" or "-lh0-").
std::unique_ptr<Writer> MakeLhaWriter();

}  // namespace engine
