#include "dir_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace engine {

namespace {

constexpr std::size_t kMaxCachedFolders = 256;
constexpr std::size_t kMaxTimeBytes = 16 << 20;  // folder paths whose times are set at the end
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int MakeDirs(const std::string& path) {
  std::string sofar;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    sofar = path.substr(0, pos);
    if (sofar.empty()) continue;
    if (mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

// Opens `name` below `parent` as a folder, never through a link; creates it when missing
// (`createMode` 0: never).
int OpenChild(int parent, const std::string& name, mode_t createMode) {
  int fd = openat(parent, name.c_str(), kDirFlags);
  if (fd >= 0 || errno != ENOENT || createMode == 0) {
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) errno = ELOOP;
    return fd;
  }
  if (mkdirat(parent, name.c_str(), createMode) != 0 && errno != EEXIST) return -1;
  fd = openat(parent, name.c_str(), kDirFlags);
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) errno = ELOOP;
  return fd;
}

}  // namespace

std::size_t DirTree::KeyHash::operator()(const Key& k) const {
  return std::hash<std::string>()(k.name) * 31 + k.parent;
}

DirTree::~DirTree() {
  Clear();
  if (spare_ >= 0) close(spare_);
  if (root_ >= 0) close(root_);
}

void DirTree::Clear() {
  for (auto& [key, handle] : cache_) close(handle.fd);
  cache_.clear();
  nextId_ = 1;
}

bool DirTree::Open(const std::string& path, std::string& error) {
  const std::string dir = path.empty() ? "." : path;
  root_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_ < 0 && errno == ENOENT && MakeDirs(dir) == 0) {
    root_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (root_ < 0) {
    error = "cannot open the destination folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool DirTree::SpareHolds(const std::vector<std::string>& parts, std::size_t count) const {
  return spare_ >= 0 && spareParts_.size() <= count &&
         std::equal(spareParts_.begin(), spareParts_.end(), parts.begin());
}

int DirTree::Folder(const std::vector<std::string>& parts, std::size_t count, mode_t lastMode,
                    bool create) {
  if (count == 0) return root_;
  // The deepest folder already open: cached, or the spare one a deep path left.
  int fd = root_;
  std::uint32_t id = 0;
  std::size_t done = 0;
  for (; done < count; ++done) {
    const auto it = cache_.find(Key{id, parts[done]});
    if (it == cache_.end()) break;
    id = it->second.id;
    fd = it->second.fd;
  }
  bool owned = false;  // fd is the spare or a folder on the way, closed once passed
  if (done < count && SpareHolds(parts, count) && spareParts_.size() > done) {
    if (spareParts_.size() == count) return spare_;
    fd = spare_;
    spare_ = -1;
    done = spareParts_.size();
    owned = true;
  } else if (cache_.size() + (count - done) > kMaxCachedFolders) {
    Clear();
    fd = root_;
    id = 0;
    done = 0;
  }
  for (std::size_t i = done; i < count; ++i) {
    const mode_t mode = !create                             ? 0
                        : (i + 1 == count && lastMode != 0) ? ((lastMode & 0777) | 0700)
                                                            : 0777;
    const int child = OpenChild(fd, parts[i], mode);
    const int err = errno;
    if (owned) close(fd);
    if (child < 0) {
      errno = err;
      return -1;
    }
    fd = child;
    // Past the bound (one path deeper than it) folders are held only while passing.
    owned = owned || cache_.size() >= kMaxCachedFolders;
    if (!owned) {
      cache_.emplace(Key{id, parts[i]}, Handle{nextId_, child});
      id = nextId_++;
    }
  }
  if (owned) {
    if (spare_ >= 0) close(spare_);
    spare_ = fd;
    spareParts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return fd;
}

void DirTree::SetTime(const std::vector<std::string>& parts, std::int64_t mtime) {
  const int fd = Folder(parts, parts.size(), 0, false);
  if (fd < 0) return;
  const struct timespec ts[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  futimens(fd, ts);
}

void DirTree::RememberTime(const std::vector<std::string>& parts, std::int64_t mtime) {
  // Kept as one path each and within a budget: an archive with a folder entry for every
  // level of a deep path would hold the square of its depth in names. Past the budget the
  // time is set now, and files placed later may move it.
  std::size_t size = parts.size();
  for (const std::string& part : parts) size += part.size();
  if (timesBytes_ + size > kMaxTimeBytes) {
    SetTime(parts, mtime);
    return;
  }
  std::string path;
  path.reserve(size);
  for (const std::string& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  timesBytes_ += size;
  times_.emplace_back(std::move(path), mtime);
}

void DirTree::ApplyTimes() {
  // Only at the end: every file placed in a folder changes the folder's time.
  std::vector<std::string> parts;
  for (const auto& [path, mtime] : times_) {
    parts.clear();
    for (std::size_t from = 0; from <= path.size();) {
      const std::size_t slash = std::min(path.find('/', from), path.size());
      parts.push_back(path.substr(from, slash - from));
      from = slash + 1;
    }
    SetTime(parts, mtime);
  }
  times_.clear();
  timesBytes_ = 0;
}

mode_t DirTree::Umask() {
  mode_t value = 022;
  // Read, not set and restored with umask(), which would race with other threads.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned v;
      if (std::sscanf(line, "Umask: %o", &v) == 1) {
        value = static_cast<mode_t>(v);
        break;
      }
    }
    std::fclose(f);
  }
  return value;
}

}  // namespace engine
