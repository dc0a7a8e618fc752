// CRC-32 as zip, ARJ, RAR and gzip use it (the reflected 0xEDB88320 polynomial). Two builds of
// the one routine: ISA-L's carry-less multiply for the libraries (a tenth of zlib's cost per
// byte), zlib's for the statically linked self-extractors (ISA-L has no static library here).
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

/// CRC-32 of `size` bytes continuing from `crc` (0 to start). An empty piece, (nullptr, 0)
/// included, returns `crc` unchanged: zlib's own crc32 answers such a call with its initial
/// value, which would reset a running CRC at a stored member's zero-length final block.
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace engine
