#include "lha_format.h"

#include "lha_source.h"
#include "lha_writer.h"

namespace engine {

namespace {

// A level 0-3 header: "-lh?-", "-lz?-" (LArc) or "-pm?-" (PMarc) at offset 2; levels 0 and 1
// carry a byte sum of the header after its first two bytes.
bool IsLha(const unsigned char* p, std::size_t n) {
  if (n < 22 || p[2] != '-' || p[6] != '-') return false;
  if (!(p[3] == 'l' && (p[4] == 'h' || p[4] == 'z')) && !(p[3] == 'p' && p[4] == 'm')) return false;
  const unsigned level = p[20];
  if (level > 3) return false;
  if (level <= 1) {
    const std::size_t size = p[0];
    if (size < 20 || n < 2 + size) return false;
    unsigned sum = 0;
    for (std::size_t i = 2; i < 2 + size; ++i) sum += p[i];
    return (sum & 0xFF) == p[1];
  }
  return true;
}

}  // namespace

const FormatUnit& LhaFormat() {
  static const FormatUnit unit{
      .format = Format::Lha,
      .name = "lha",
      .probe = IsLha,
      .inSelfExtractor = true,
      .newReader = [] { return std::unique_ptr<ItemSource>(std::make_unique<LhaSource>()); },
      .newWriter = [](const Request&) { return MakeLhaWriter(); },
  };
  return unit;
}

}  // namespace engine
