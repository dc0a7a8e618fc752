// What looks at a file before any reader does: the engine's probe (with its scan of a
// self-extractor), the tar library's type answer and the cabinet name table reader.
#include <cstddef>
#include <cstdint>

#include "cab_format.h"
#include "libraries/frontends/tar_type.h"
#include "probe.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox sandbox;
  const std::string path = sandbox.Write("input", data, size);
  const engine::Located found = engine::Locate(path);
  engine::ReadCabNames(path, found.format == engine::Format::Cab ? found.offset : 0);
  frontends::TarArchiveType(path);
  return 0;
}
