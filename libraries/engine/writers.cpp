// Which writer serves which format.
#include "writer.h"
#include "zip_writer.h"

namespace engine {

std::unique_ptr<Writer> MakeWriter(Format format, const Request&) {
  switch (format) {
    case Format::Zip:
      return MakeZipWriter();
    default:
      return nullptr;
  }
}

}  // namespace engine
