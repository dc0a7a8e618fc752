// Rebasing a ZIP that follows a self-extractor's program (the ZIP family's "-A"): the input is
// any file; its end-of-directory records, ZIP64 locator and directory are read and rewritten.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sandbox.h"
#include "zip_sfx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox sandbox;
  const std::string in = sandbox.Write("input", data, size);
  const std::string out = sandbox.Write("output", nullptr, 0);
  const int inFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int outFd = open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (inFd < 0 || outFd < 0) std::abort();
  std::string error;
  engine::RebaseZip(inFd, outFd, error);
  close(inFd);
  close(outFd);
  return 0;
}
