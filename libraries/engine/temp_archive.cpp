/*
 * Creates the temporary file beside the target with mkostemp and closes it at once, so the writer
 * opens it by path. Commit reopens it, sets its mode, owner and time, syncs it and renames it over
 * the target. Commit must follow Create. If Commit does not succeed, the destructor's Discard
 * unlinks the temporary file, so a failure leaves the target as it was.
 */
#include "temp_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dir_tree.h"

namespace engine {

namespace {

// Folder part of a path: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the
// temporary name is built in the target's own folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

TempArchive::TempArchive(std::string target) : target_(std::move(target)) {}

TempArchive::~TempArchive() { Discard(); }

bool TempArchive::Create(std::string& error) {
  // Hidden, and named after the archive, so that a leftover after a crash is recognisable.
  std::string name = FolderOf(target_) + "/." + NameOf(target_) + ".pukonpa-XXXXXX";
  // mkostemp fills the six X's in place with a unique suffix and creates the file exclusively;
  // only the name is kept.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = Reason("cannot create a temporary file beside", target_);
    return false;
  }
  ::close(fd);
  path_ = std::move(name);
  return true;
}

bool TempArchive::Commit(std::string& error, const std::int64_t* mtime) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = Reason("cannot reopen", path_);
    return false;
  }
  struct stat old {};
  // Whether a target exists now decides both the permissions and the kind of rename below.
  const bool replacing = ::stat(target_.c_str(), &old) == 0;
  bool ok = true;
  if (mode_ != 0) {
    ok = ::fchmod(fd, mode_ & ~DirTree::Umask()) == 0;
  } else if (replacing) {
    // The owner first (only root may give a file away; else keep the group at least), as
    // changing it clears set-id bits.
    mode_t keep = old.st_mode & 07777;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither owner nor group could be restored, so the set-id and sticky bits are dropped
      // rather than kept on a file of another group.
      keep &= 0777;
    }
    ok = ::fchmod(fd, keep) == 0;
  } else {
    ok = ::fchmod(fd, 0666 & ~DirTree::Umask()) == 0;
  }
  if (ok && mtime) {
    // UTIME_OMIT leaves the access time alone; the modification time is set to whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*mtime), 0}};
    ok = ::futimens(fd, times) == 0;
  }
  ok = ok && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    error = Reason("cannot finish", path_);
    return false;
  }
  // RENAME_NOREPLACE fails, instead of overwriting, if a file appeared at the target since the
  // stat above.
  const int rc = replacing ? ::rename(path_.c_str(), target_.c_str())
                           : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(),
                                         RENAME_NOREPLACE);
  if (rc != 0) {
    error = Reason("cannot put the new archive in place as", target_);
    return false;
  }
  committed_ = true;
  return true;
}

void TempArchive::Discard() {
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace engine
