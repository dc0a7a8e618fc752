// The engine without its writing side, for programs that only extract (the self-extractors),
// so that they carry no writer and none of the writers' libraries.
#include "pack.h"

namespace engine {

Result RunWrite(const Request&, const ProgressFn&) {
  Result r;
  r.code = kErrNotSupported;
  r.text = "this program only extracts\n";
  return r;
}

}  // namespace engine
