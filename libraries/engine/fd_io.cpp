/*
 * Wraps POSIX write, pwrite and pread in loops that retry on EINTR and carry on after short
 * counts, so a caller gets the whole transfer or false with errno set. CopyBytes chains pread into
 * WriteAll through a 64 KiB buffer. OpenScratchFile returns a read-write descriptor that no name
 * leads to, falling back to a named temporary that is unlinked at once.
 */
#include "fd_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace engine {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes makes no progress; setting ENOSPC gives the caller an errno instead
      // of looping forever.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before `size` bytes; errno is not set for that case.
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

long ReadSome(int fd, void* data, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    // Only an interrupted call is retried; a short count is returned as it is.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool CopyBytes(int in, int out, std::uint64_t offset, std::uint64_t size) {
  std::vector<char> buffer(1 << 16);
  // With UINT64_MAX, `size` is never decremented, so only the end of `in` stops the loop.
  const bool toEnd = size == UINT64_MAX;
  while (size > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // With offset 100 and size 10 on a 105-byte file, the first pread returns 5 and the next
    // returns 0, which fails with EIO.
    if (n == 0) {
      if (toEnd) return true;
      errno = EIO;  // shorter than it said
      return false;
    }
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
    offset += static_cast<std::uint64_t>(n);
    if (!toEnd) size -= static_cast<std::uint64_t>(n);
  }
  return true;
}

int OpenScratchFile(const std::string& folder, const std::string& prefix) {
  // When O_TMPFILE fails, mkostemp fills in XXXXXX, and unlink drops the name while the descriptor
  // stays usable.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/" + prefix + "XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace engine
