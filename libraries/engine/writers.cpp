// Which writer serves which format.
#include "cab_writer.h"
#include "lha_writer.h"
#include "tar_writer.h"
#include "writer.h"
#include "zip_writer.h"

namespace engine {

// The request goes unused here; Tar and Compressed share one writer factory, and any other format
// yields null.
std::unique_ptr<Writer> MakeWriter(Format format, const Request&) {
  switch (format) {
    case Format::Zip:
      return MakeZipWriter();
    case Format::Cab:
      return MakeCabWriter();
    case Format::Tar:
    case Format::Compressed:
      return MakeTarWriter();
    case Format::Lha:
      return MakeLhaWriter();
    default:
      return nullptr;
  }
}

}  // namespace engine
