// The engine over one archive family (FUZZ_FORMAT, an engine::Format name; Unknown lets the
// probe choose, self-extractors included): the input is extracted into a scratch folder, then
// extracted again over what the first run left (the identical-file comparison and the free
// names beside existing files). Nothing may leave the destination; sanitizers catch the rest.
#include <cstddef>
#include <cstdint>

#include "engine.h"
#include "sandbox.h"

namespace {

// Bounds what one input may make, so that a small bomb costs the fuzzer a moment, not minutes.
constexpr std::uint64_t kMaxBytes = 64 << 20;
constexpr unsigned kMaxItems = 4096;

engine::Result Extract(const std::string& archive, const std::string& dest) {
  engine::Request request;
  request.command = engine::Command::Extract;
  request.archive = archive;
  request.destDir = dest;
  request.format = engine::Format::FUZZ_FORMAT;
  std::uint64_t done = 0;
  unsigned items = 0;
  return engine::Run(request, [&](engine::Stage stage, const engine::Item&, std::uint64_t written,
                                  const std::string&) {
    if (stage == engine::Stage::Begin) ++items;
    if (stage == engine::Stage::End) done += written;
    const std::uint64_t now = stage == engine::Stage::Progress ? done + written : done;
    return now <= kMaxBytes && items <= kMaxItems;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox sandbox;
  const std::string archive = sandbox.Write("input", data, size);
  for (int round = 0; round < 2; ++round) {
    const engine::Result result = Extract(archive, sandbox.OutDir());
    sandbox.CheckContained();
    // Nothing extracted the first time: a second run would only repeat it.
    if (result.extracted == 0) break;
  }
  sandbox.Clear();
  return 0;
}
