// A self-extracting archive: this program with an archive appended to it. It extracts the
// archive into the folder that holds it, with the libraries' safety rules: nothing outside
// that folder, no file there replaced (a different one is put beside it as "name (2)"), no
// partial file left. Status 0 when all went well, 1 when anything failed, 2 when misused.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "display.h"
#include "engine.h"

namespace {

std::string SelfPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  return path;
}

// Warnings (some files renamed or skipped as identical) still mean everything is there.
bool Succeeded(int code) { return code == engine::kOk || (code > 0x8000 && code < 0x8010); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\n  extracts the archive it holds into the folder it is in\n",
                 argv[0]);
    return 2;
  }
  const std::string self = SelfPath();
  if (self.empty()) {
    std::fprintf(stderr, "cannot find this program's own file\n");
    return 1;
  }
  const std::size_t slash = self.rfind('/');
  engine::Request request;
  request.archive = self;
  request.destDir = self.substr(0, slash + 1);
  const std::unique_ptr<sfx::Display> display = sfx::OpenDisplay(self.substr(slash + 1));
  engine::Result result;
  if (engine::Probe(self) == engine::Format::Unknown) {
    result.code = engine::kErrOpen;
    result.text = "no archive is appended to " + self + "\n";
  } else {
    result = engine::Run(request, [&](engine::Stage stage, const engine::Item& item,
                                      std::uint64_t, const std::string&) {
      return stage != engine::Stage::Begin || display->Begin(item.name);
    });
  }
  const bool ok = Succeeded(result.code);
  display->Finish(result, ok);
  return ok ? 0 : 1;
}
