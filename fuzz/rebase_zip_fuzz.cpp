// The ZIP self-extractor fix (-A): any file taken for a program followed by a ZIP archive,
// its directory read from the end and rewritten with moved offsets.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sandbox.h"
#include "zip_sfx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox sandbox;
  const std::string in = sandbox.Write("input", data, size);
  const std::string out = sandbox.Write("output", data, 0);
  const int from = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int to = open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  std::string error;
  if (from >= 0 && to >= 0) engine::RebaseZip(from, to, error);
  if (from >= 0) close(from);
  if (to >= 0) close(to);
  return 0;
}
