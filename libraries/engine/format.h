// Formats as units: each archive family the engine knows lives in its own files
// (<family>_format.h/.cpp) behind one registration function returning its FormatUnit, and
// formats.cpp lists them all in one table. Adding a family means a new unit and one line there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"

namespace engine {

class ItemSource;
class Writer;

/// Everything the engine needs to know about one family.
struct FormatUnit {
  Format format = Format::Unknown;
  const char* name = "";  ///< short name for texts ("lha", "zip", ...)
  /// Whether a header of the family starts at `head` (`size` bytes available, at least the
  /// first 4 KiB of the file when it has them). Checks the header's own check value where it
  /// has one: a self-extractor's code may hold the signature as data.
  bool (*probe)(const unsigned char* head, std::size_t size) = nullptr;
  /// Whether a self-extractor's stub is searched for `probe`'s header (bounded scan).
  bool inSelfExtractor = false;
  /// For a family found from the file's end (ZIP's end record), instead of `probe` inside a
  /// self-extractor: whether the last bytes of the file (`tail`, `size` bytes) hold it.
  bool (*probeTail)(const unsigned char* tail, std::size_t size) = nullptr;
  /// For a family whose first bytes do not tell all: the family the whole file is (a
  /// compressed stream holding a tar is Tar). Null: `format`.
  Format (*refine)(const std::string& path) = nullptr;
  /// A new reader of the family (then ItemSource::Open).
  std::unique_ptr<ItemSource> (*newReader)() = nullptr;
  /// A new writer of the family for `request` (its options may choose a variant); null
  /// while the family cannot be written. MakeWriter (writer.h) asks here; programs that
  /// only extract link pack_none.cpp, where every writer's factory answers null.
  std::unique_ptr<Writer> (*newWriter)(const Request& request) = nullptr;
};

/// Every registered family, in the order probes are tried.
const std::vector<const FormatUnit*>& Formats();

/// The unit of `format`; null for Unknown.
const FormatUnit* FindFormat(Format format);

}  // namespace engine
