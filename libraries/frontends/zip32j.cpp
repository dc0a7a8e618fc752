// ZIP32J.DLL: the ZIP packing library file's one entry.
#include "libraries/frontends/exports.h"

namespace {

frontends::Library& ThisLibrary() {
  static frontends::Library library(frontends::Family::ZipPack);
  return library;
}

}  // namespace

PUKONPA_ZIP_ENTRY(ThisLibrary);
