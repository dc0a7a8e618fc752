// The engine's member selection: the input is a pattern and a name (split at the first NUL
// byte). Patterns come from command lines and response files, so a hostile one must not make
// matching slow: "*" runs are matched without backtracking blow-up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "selection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view name = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  for (const bool classes : {false, true}) {
    engine::WildcardMatch(pattern, name, classes);
    engine::Selection taken{{std::string(pattern)}, {}, classes};
    engine::Selector(taken).Selects(name);
    engine::Selection left{{}, {std::string(pattern)}, classes};
    engine::Selector(left).Selects(name);
  }
  return 0;
}
