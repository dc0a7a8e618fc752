// One family's command-line parser (FUZZ_FAMILY, a frontends::Family name; ARJ speaks the LHA
// syntax) on any line. Whatever it accepts must be self-consistent: an archive, and no empty
// member pattern. "@name" items read response files from the current folder, which holds one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libraries/frontends/syntax.h"
#include "sandbox.h"

constexpr frontends::Family kFamily = frontends::Family::FUZZ_FAMILY;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox sandbox;
  static const bool ready = [] {
    const std::string list = "\"a.txt\"\r\nb c.txt\r\n\r\n\"\"\r\n";
    sandbox.Write("list", reinterpret_cast<const std::uint8_t*>(list.data()), list.size());
    return chdir(sandbox.Root().c_str()) == 0;
  }();
  if (!ready) std::abort();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const frontends::ParsedCommand cmd =
      frontends::ParseCommandLine(kFamily, line);
  if (!cmd.error.empty()) return 0;
  // The ZIP packing lines have no command item: their switches say what to do.
  const bool commandItem =
      kFamily != frontends::Family::ZipPack && kFamily != frontends::Family::LmZipPack;
  if (cmd.archive.empty() || (commandItem && cmd.command.empty())) {
    std::fprintf(stderr, "accepted without an archive or a command\n");
    std::abort();
  }
  for (const std::string& p : cmd.select.patterns) {
    if (p.empty()) {
      std::fprintf(stderr, "accepted an empty member pattern\n");
      std::abort();
    }
  }
  return 0;
}
