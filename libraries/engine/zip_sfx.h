// ZIP self-extractors: a program followed by a ZIP archive, whose offsets are made to count
// from the start of the whole file (as zip -A does), so that ZIP readers accept the file.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

/// Copies the file `in`, a ZIP archive that follows something else (a self-extractor's
/// program), to `out` (an empty file) with the archive's offsets counting from the start of
/// the file. False with `error` when `in` ends in no sound ZIP directory.
bool RebaseZip(int in, int out, std::string& error);

/// Where the ZIP archive at the end of `in` begins (0 for a plain ZIP archive; the length of
/// the program in front of it for a self-extractor), whichever way its offsets count. False
/// with `error` when `in` ends in no sound ZIP directory.
bool ZipPrefix(int in, std::uint64_t& prefix, std::string& error);

}  // namespace engine
