// The one table of the families the engine reads (and, where a unit has a writer, writes).
#include "arj_format.h"
#include "cab_format.h"
#include "format.h"
#include "lha_format.h"
#include "rar_format.h"
#include "tar_format.h"
#include "writer.h"
#include "zip_format.h"

namespace engine {

const std::vector<const FormatUnit*>& Formats() {
  // Probe order: the families whose headers carry a check value first; tar's check sum is
  // weak, and a compressed stream is only a family once decompressed.
  static const std::vector<const FormatUnit*> table = {
      &LhaFormat(), &ZipFormat(), &CabFormat(),        &RarFormat(),
      &ArjFormat(), &TarFormat(), &CompressedFormat(),
  };
  return table;
}

const FormatUnit* FindFormat(Format format) {
  for (const FormatUnit* unit : Formats()) {
    if (unit->format == format) return unit;
  }
  return nullptr;
}

std::unique_ptr<Writer> MakeWriter(Format format, const Request& request) {
  const FormatUnit* unit = FindFormat(format);
  return unit != nullptr && unit->newWriter != nullptr ? unit->newWriter(request) : nullptr;
}

}  // namespace engine
