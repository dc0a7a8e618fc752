// Our cabinet reader alone (no libarchive behind it): the input is opened as a cabinet and
// every member read, once in order and once detached after all headers, as workers read them.
// Reading must end with an answer for every member, whatever the tables and blocks say.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cab_source.h"
#include "sandbox.h"

namespace {

// Bounds what one input may make, so that a small bomb costs the fuzzer a moment.
constexpr std::uint64_t kMaxBytes = 64 << 20;

void ReadAll(const std::string& path, bool detached) {
  engine::CabSource source(nullptr);
  if (!source.Open(path, 0)) return;
  std::uint64_t total = 0;
  const engine::BlockSink sink = [&](const void*, std::size_t size, std::uint64_t) {
    total += size;
    return total <= kMaxBytes;
  };
  std::vector<std::unique_ptr<engine::ItemData>> later;
  engine::Entry entry;
  while (source.Next(entry) == engine::ReadStatus::Ok) {
    if (detached) {
      later.push_back(source.DetachData());
    } else if (source.ReadData(sink) == engine::ReadStatus::Fatal) {
      return;
    }
  }
  for (const auto& data : later) {
    if (data && data->ReadData(sink) == engine::ReadStatus::Fatal) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox sandbox;
  const std::string path = sandbox.Write("input.cab", data, size);
  ReadAll(path, false);
  ReadAll(path, true);
  sandbox.Clear();
  return 0;
}
