// The engine without its writing side, for programs that only extract (the self-extractors),
// so that they carry no writer and none of the writers' libraries: every family's writer is
// absent here.
#include "cab_writer.h"
#include "lha_writer.h"
#include "pack.h"
#include "tar_writer.h"
#include "zip_writer.h"

namespace engine {

Result RunWrite(const Request&, const ProgressFn&) {
  Result r;
  r.code = kErrNotSupported;
  r.text = "this program only extracts\n";
  return r;
}

std::unique_ptr<Writer> MakeZipWriter() { return nullptr; }
std::unique_ptr<Writer> MakeCabWriter() { return nullptr; }
std::unique_ptr<Writer> MakeLhaWriter() { return nullptr; }
std::unique_ptr<Writer> MakeTarWriter(const Request&) { return nullptr; }

}  // namespace engine
