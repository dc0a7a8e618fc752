// The engine's writer for one format (FUZZ_FORMAT) over an existing archive it did not make:
// a file is added to the input, then members are deleted from it. An existing archive changes
// only by a complete new one taking its place, so a request that fails must leave the input
// byte for byte as it was, and no temporary file may stay beside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "engine.h"
#include "sandbox.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `request` on the archive at `path`; a failure must not have touched it.
void RunKeepingOnFailure(const engine::Request& request, const std::string& path,
                         const fuzz::Sandbox& sandbox) {
  const std::string before = Contents(path);
  const engine::Result result = engine::Run(request);
  sandbox.CheckContained();
  if (result.code >= engine::kErrCommand && Contents(path) != before) {
    std::fprintf(stderr, "a failed request (0x%x) changed the archive:\n%s", result.code,
                 result.text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox sandbox;
  static const std::uint8_t kSource[] = "a new member\n";
  const std::string archive = sandbox.Write("input", data, size);
  sandbox.Write("new.txt", kSource, sizeof kSource - 1);

  engine::Request add;
  add.command = engine::Command::Pack;
  add.archive = archive;
  add.format = engine::Format::FUZZ_FORMAT;
  add.select.patterns = {"new.txt"};
  add.pack.mode = engine::PackMode::Add;
  add.pack.baseDir = sandbox.Root();
  RunKeepingOnFailure(add, archive, sandbox);

  engine::Request remove;
  remove.command = engine::Command::Delete;
  remove.archive = archive;
  remove.format = engine::Format::FUZZ_FORMAT;
  remove.select.patterns = {"*a*"};
  RunKeepingOnFailure(remove, archive, sandbox);

  sandbox.Clear();
  return 0;
}
