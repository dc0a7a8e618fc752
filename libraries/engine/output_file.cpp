#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "temp_file_pool.h"

namespace engine {

namespace {

// Blocks this large skip the buffer: the readers hand over 16-64 KB blocks, and copying every
// byte of a large file through the buffer cost more than the writes it saved.
constexpr std::size_t kDirectWrite = 16 << 10;
constexpr unsigned kMaxNumbered = 100000;

// Whether linking an unnamed file by its descriptor was refused (it needs a privilege).
std::atomic<bool> directLinkRefused{false};

}  // namespace

std::string TempName() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto t = static_cast<unsigned long long>(getpid()) ^ reinterpret_cast<std::uintptr_t>(bytes);
    std::memcpy(bytes, &t, sizeof bytes);
  }
  char name[32];
  std::snprintf(name, sizeof name, ".pukonpa-%02x%02x%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return name;
}

namespace {

// Opens a new temporary file in `dirfd` with the permissions `mode`: unnamed when asked and
// the file system has them, else under a fresh name (`name`, empty for an unnamed one). -1
// with errno on failure.
int OpenTemp(int dirfd, bool unnamed, std::string& name, mode_t mode = 0600) {
  name.clear();
  int fd = unnamed ? openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
  // File systems without unnamed temporary files: a named one, never an existing name.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    name = TempName();
    fd = openat(dirfd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) name.clear();
  return fd;
}

// Whether the file `fd` can be linked into the folder `dirfd`: links and renames stay within
// one mount (a bind mount of the same file system counts apart).
bool SameMount(int fd, int dirfd) {
  struct statx a, b;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &a) != 0 ||
      statx(dirfd, "", AT_EMPTY_PATH, STATX_MNT_ID, &b) != 0) {
    return true;  // the link itself will tell
  }
  if ((a.stx_mask & b.stx_mask & STATX_MNT_ID) != 0) return a.stx_mnt_id == b.stx_mnt_id;
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

bool PWriteAll(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

std::string NumberedName(const std::string& name, unsigned n) {
  const std::size_t dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

OutputFile::OutputFile(bool unnamedTemp, std::size_t bufferSize)
    : unnamedTemp_(unnamedTemp), buffer_(bufferSize) {}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(int dirfd, mode_t mode) {
  Discard();
  dirfd_ = dirfd;
  bufferStart_ = end_ = finalSize_ = 0;
  err_ = 0;
  fd_ = pool_ != nullptr && unnamedTemp_ ? pool_->Take(mode, mode_) : -1;
  if (fd_ >= 0) return true;
  mode_ = mode;
  fd_ = OpenTemp(dirfd, unnamedTemp_, tempName_, mode);
  if (fd_ < 0) {
    err_ = errno;
    return false;
  }
  return true;
}

bool OutputFile::Flush() {
  if (buffered_ == 0) return true;
  if (!PWriteAll(fd_, buffer_.data(), buffered_, bufferStart_)) {
    err_ = errno;
    return false;
  }
  bufferStart_ += buffered_;
  buffered_ = 0;
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, std::uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  if (offset != bufferStart_ + buffered_) {
    if (!Flush()) return false;
    bufferStart_ = offset;
  }
  if (buffered_ == 0 && size >= kDirectWrite) {
    if (!PWriteAll(fd_, p, size, offset)) {
      err_ = errno;
      return false;
    }
    bufferStart_ = offset + size;
  } else {
    while (size > 0) {
      const std::size_t n = std::min(size, buffer_.size() - buffered_);
      std::memcpy(buffer_.data() + buffered_, p, n);
      buffered_ += n;
      p += n;
      size -= n;
      if (buffered_ == buffer_.size() && !Flush()) return false;
    }
  }
  end_ = std::max(end_, bufferStart_ + buffered_);
  return true;
}

bool OutputFile::MoveTo(int dirfd) {
  if (dirfd == dirfd_) return true;
  if (tempName_.empty()) {
    // An unnamed file is linked into whichever folder Commit names, on the same mount.
    if (!SameMount(fd_, dirfd)) return CopyInto(dirfd);
    dirfd_ = dirfd;
    return true;
  }
  if (renameat2(dirfd_, tempName_.c_str(), dirfd, tempName_.c_str(), RENAME_NOREPLACE) == 0) {
    dirfd_ = dirfd;
    return true;
  }
  if (errno == EXDEV) return CopyInto(dirfd);
  err_ = errno;
  return false;
}

// A folder on another mount (a file system mounted inside the destination) takes neither a
// rename nor a link from here: the file as it stands (data, size, permissions, times) is
// copied into a new temporary file there, which replaces it.
bool OutputFile::CopyInto(int dirfd) {
  if (!Flush()) return false;
  struct stat st;
  std::string name;
  const int fd = fstat(fd_, &st) == 0 ? OpenTemp(dirfd, unnamedTemp_, name) : -1;
  if (fd < 0) {
    err_ = errno;
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  bool copied = true;
  for (std::uint64_t pos = 0; copied && pos < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size - pos));
    const ssize_t n = pread(fd_, buffer_.data(), want, static_cast<off_t>(pos));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;  // shorter than it just said
      copied = false;
    } else {
      copied = PWriteAll(fd, buffer_.data(), static_cast<std::size_t>(n), pos);
      pos += static_cast<std::uint64_t>(n);
    }
  }
  // The size too, so that a hole at the end survives; the times after the last write.
  copied = copied && ftruncate(fd, st.st_size) == 0 && fchmod(fd, st.st_mode & 07777) == 0;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  copied = copied && futimens(fd, times) == 0;
  if (!copied) {
    err_ = errno;
    if (!name.empty()) unlinkat(dirfd, name.c_str(), 0);
    close(fd);
    errno = err_;
    return false;
  }
  Discard();
  dirfd_ = dirfd;
  fd_ = fd;
  tempName_ = std::move(name);
  return true;
}

bool OutputFile::Finish(std::uint64_t size, mode_t mode, const std::int64_t* mtime) {
  if (!Flush()) return false;
  finalSize_ = std::max(end_, size);
  if (finalSize_ > end_ && ftruncate(fd_, static_cast<off_t>(finalSize_)) != 0) {
    err_ = errno;
    return false;
  }
  // Most files were created with their permissions already: one system call less each.
  if (mode != mode_) {
    if (fchmod(fd_, mode) != 0) {
      err_ = errno;
      return false;
    }
    mode_ = mode;
  }
  if (mtime != nullptr) {
    const struct timespec ts[2] = {{static_cast<time_t>(*mtime), 0},
                                   {static_cast<time_t>(*mtime), 0}};
    futimens(fd_, ts);
  }
  return true;
}

bool OutputFile::LinkNoReplace(const std::string& name) {
  if (!tempName_.empty()) {
    if (linkat(dirfd_, tempName_.c_str(), dirfd_, name.c_str(), 0) == 0) return true;
    if (errno == EEXIST) return false;
    // File systems without hard links can still rename without replacing.
    if (renameat2(dirfd_, tempName_.c_str(), dirfd_, name.c_str(), RENAME_NOREPLACE) == 0) {
      tempName_.clear();
      return true;
    }
    return false;
  }
  if (LinkUnnamed(name)) return true;
  // A file made ahead in another folder, which is on another mount than this one.
  if (errno != EXDEV || !CopyInto(dirfd_)) return false;
  return LinkUnnamed(name);
}

bool OutputFile::LinkUnnamed(const std::string& name) {
  // The direct form spares the kernel a walk of a /proc path per file; kernels before 6.10
  // refuse it (ENOENT) without CAP_DAC_READ_SEARCH, and once refused it is not asked again.
  if (!directLinkRefused.load(std::memory_order_relaxed)) {
    if (linkat(fd_, "", dirfd_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    directLinkRefused.store(true, std::memory_order_relaxed);
  }
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
  return linkat(AT_FDCWD, proc, dirfd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool OutputFile::LinkAsTemp() {
  if (!tempName_.empty()) return true;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = TempName();
    if (LinkNoReplace(candidate)) {
      tempName_ = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

bool OutputFile::SameContent(const std::string& name) {
  struct stat st;
  if (fstatat(dirfd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != finalSize_) {
    return false;
  }
  const int other = openat(dirfd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (other < 0) return false;
  std::vector<char> theirs(buffer_.size());
  char* ours = buffer_.data();  // the write buffer is free once flushed
  bool same = true;
  for (std::uint64_t pos = 0; same && pos < finalSize_;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), finalSize_ - pos));
    const ssize_t a = pread(fd_, ours, want, static_cast<off_t>(pos));
    const ssize_t b = pread(other, theirs.data(), want, static_cast<off_t>(pos));
    if (a <= 0 || a != b || std::memcmp(ours, theirs.data(), static_cast<std::size_t>(a)) != 0) {
      same = false;
    }
    pos += a > 0 ? static_cast<std::uint64_t>(a) : 1;
  }
  close(other);
  return same;
}

Placement OutputFile::Commit(const std::string& name, bool overwrite, std::string& placedName,
                             unsigned* next) {
  placedName = name;
  if (overwrite) {
    struct stat st;
    const bool existed = fstatat(dirfd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // rename replaces the entry itself (a link is replaced, never followed).
    if (!LinkAsTemp() || renameat(dirfd_, tempName_.c_str(), dirfd_, name.c_str()) != 0) {
      err_ = errno;
      return Placement::Failed;
    }
    tempName_.clear();
    Discard();
    return existed ? Placement::Replaced : Placement::New;
  }
  unsigned first = 2;
  if (next == nullptr) next = &first;
  for (unsigned n = 1; n < kMaxNumbered; n = NextCandidate(n, *next)) {
    const std::string candidate = n == 1 ? name : NumberedName(name, n);
    if (n > 1) *next = n + 1;
    if (LinkNoReplace(candidate)) {
      placedName = candidate;
      Discard();
      return n == 1 ? Placement::New : Placement::Renamed;
    }
    if (errno != EEXIST) break;
    if (SameContent(candidate)) {
      placedName = candidate;
      Discard();
      return Placement::Identical;
    }
  }
  err_ = errno;
  return Placement::Failed;
}

void OutputFile::Discard() {
  if (!tempName_.empty() && dirfd_ >= 0) unlinkat(dirfd_, tempName_.c_str(), 0);
  tempName_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffered_ = 0;
}

}  // namespace engine
