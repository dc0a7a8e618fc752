// The engine's writer for one format (FUZZ_FORMAT) over an existing archive it did not make:
// a file is added to the input, then freshened (made newer than any member, a self-extractor's
// program dropped, the archive's time taken from its newest member), then members are deleted
// from it. An existing archive changes only by a complete new one taking its place, so a
// request that fails must leave the input byte for byte as it was, and no temporary file may
// stay beside it.
#include <fcntl.h>
#include <sys/stat.h>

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

  // Later than the members of ordinary archives, so that a member of its name is replaced.
  const timespec later[2] = {{2114380800, 0}, {2114380800, 0}};  // 2037-01-01
  utimensat(AT_FDCWD, (sandbox.Root() + "/new.txt").c_str(), later, 0);
  engine::Request freshen = add;
  freshen.pack.mode = engine::PackMode::Freshen;
  freshen.pack.stripSfx = true;
  freshen.pack.archiveTimeFromNewest = true;
  RunKeepingOnFailure(freshen, archive, sandbox);

  engine::Request remove;
  remove.command = engine::Command::Delete;
  remove.archive = archive;
  remove.format = engine::Format::FUZZ_FORMAT;
  remove.select.patterns = {"*a*"};
  RunKeepingOnFailure(remove, archive, sandbox);

  sandbox.Clear();
  return 0;
}
