#include "destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "safe_path.h"

namespace engine {

namespace {

constexpr unsigned kMaxNumbered = 100000;

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// How hard links name their targets: "./a/b" and "a/b" are the same member.
std::string MemberKey(const std::string& name) {
  std::vector<std::string> parts;
  std::string why;
  return SplitTarget(name, parts, why) ? Join(parts) : name;
}

// Makes an entry by `make(tempName)`, then renames it over `name`: whatever had the name is
// replaced whole, never written through. 0, or the errno of the failure.
// The temporary name is fresh for each use: another thread or process may be placing links
// into the same folder.
template <typename Make>
int ReplaceWith(int dirfd, const std::string& name, Make make) {
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = TempName();
    if (make(temp)) break;
    if (errno != EEXIST || attempt == 15) return errno;
  }
  const int err = renameat(dirfd, temp.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
  // rename leaves both names when they are already links of one file.
  unlinkat(dirfd, temp.c_str(), 0);
  return err;
}

Outcome Failed(int err) {
  Outcome o;
  o.kind = Outcome::Failed;
  o.err = err;
  return o;
}

Outcome Refused(std::string why) {
  Outcome o;
  o.kind = Outcome::Refused;
  o.why = std::move(why);
  return o;
}

Outcome Done(Outcome::Kind kind, std::string name) {
  Outcome o;
  o.kind = kind;
  o.name = std::move(name);
  return o;
}

}  // namespace

Destination::Destination(std::string dir, bool useFolders, bool overwrite,
                         std::size_t maxRemembered)
    : dir_(std::move(dir)),
      useFolders_(useFolders),
      overwrite_(overwrite),
      maxRemembered_(maxRemembered),
      umask_(DirTree::Umask()) {}

bool Destination::Open(std::string& error) {
  // The clock file times come from, so that every file written from now on is not older.
  clock_gettime(CLOCK_REALTIME_COARSE, &opened_);
  return tree_.Open(dir_, error);
}

TempFilePool* Destination::MakeFilesAhead(std::function<void()> wake) {
  if (!pool_) {
    pool_ = std::make_unique<TempFilePool>(Root(), std::move(wake));
    out_.SetPool(pool_.get());
  }
  return pool_.get();
}

bool Destination::TargetOf(const std::string& name, Target& target, std::string& why) const {
  std::vector<std::string> parts;
  if (!SplitTarget(name, parts, why)) return false;
  target.name = parts.back();
  parts.pop_back();
  target.folder = useFolders_ ? std::move(parts) : std::vector<std::string>{};
  return true;
}

std::string Destination::PathOf(const Target& target) const {
  std::string out = dir_;
  if (!out.empty() && out.back() != '/') out += '/';
  for (const std::string& part : target.folder) out += part + '/';
  return out + target.name;
}

Outcome Destination::FolderOf(const Target& target, int& fd) {
  fd = tree_.Folder(target.folder, target.folder.size());
  if (fd >= 0) return Done(Outcome::Placed, target.name);
  if (errno == ELOOP) return Refused("a link or file stands in its path");
  return Failed(errno);
}

std::string Destination::NumberKey(const Target& target) {
  std::string key = Join(target.folder);
  key += '/';
  key += target.name;
  return key;
}

unsigned Destination::FirstNumber(const std::string& key) const {
  const auto it = numbers_.find(key);
  return it == numbers_.end() ? 2 : it->second;
}

void Destination::KeepNumber(std::string key, unsigned next) {
  if (next == 2) return;
  // Bounded like placed_; forgetting costs only speed.
  if (numbers_.size() >= maxRemembered_) numbers_.clear();
  numbers_[std::move(key)] = next;
}

void Destination::Remember(const std::string& member, const Target& target,
                           const std::string& name) {
  if (!hardlinks_ || placed_.size() >= maxRemembered_) return;
  std::string where = Join(target.folder);
  if (!where.empty()) where += '/';
  const std::size_t folderEnd = where.size();
  where += name;
  // With folders kept, the member's key is the path it was meant for: no second split, and
  // nothing more kept while it landed there (an empty path stands for the key).
  if (!useFolders_) {
    placed_[MemberKey(member)] = std::move(where);
  } else if (name == target.name) {
    placed_[std::move(where)].clear();
  } else {
    std::string key = where.substr(0, folderEnd) + target.name;
    placed_[std::move(key)] = std::move(where);
  }
}

Outcome Destination::BeginFile(const Target& target, bool create, mode_t mode) {
  int fd = -1;
  Outcome o = FolderOf(target, fd);
  if (o.kind != Outcome::Placed) return o;
  adopted_.reset();
  current_ = &out_;
  if (create && !out_.Create(fd, mode)) return Failed(out_.Errno());
  return o;
}

mode_t Destination::FileMode(const Entry& entry) const {
  // The owner may always read and write; set-id and sticky bits never survive.
  return ((entry.item.mode & 0777) | 0600) & ~umask_;
}

bool Destination::AdoptFile(std::unique_ptr<OutputFile> file, const Target& target, int& err) {
  int fd = -1;
  if (FolderOf(target, fd).kind != Outcome::Placed || !file->MoveTo(fd)) {
    err = fd < 0 ? errno : file->Errno();
    return false;
  }
  adopted_ = std::move(file);
  current_ = adopted_.get();
  return true;
}

int Destination::Root() { return tree_.Folder({}, 0); }

Outcome Destination::CommitFile(const Entry& entry, const Target& target) {
  const mode_t mode = FileMode(entry);
  const std::int64_t* mtime = entry.hasMtime ? &entry.item.mtime : nullptr;
  // Only a sparse member may end in a hole; any other file is as long as its data.
  OutputFile& out = *current_;
  if (!out.Finish(entry.sparse ? entry.item.size : 0, mode, mtime)) {
    const int err = out.Errno();
    out.Discard();
    return Failed(err);
  }
  std::string placed;
  const std::string key = NumberKey(target);
  unsigned next = FirstNumber(key);
  const Placement placement = out.Commit(target.name, overwrite_, placed, &next);
  KeepNumber(key, next);
  switch (placement) {
    case Placement::New:
    case Placement::Replaced:
      Remember(entry.item.name, target, placed);
      return Done(Outcome::Placed, placed);
    case Placement::Renamed:
      Remember(entry.item.name, target, placed);
      return Done(Outcome::Renamed, placed);
    case Placement::Identical:
      // The file already there stands for the member, so hard links to it still work.
      Remember(entry.item.name, target, placed);
      return Done(Outcome::Identical, placed);
    case Placement::Failed:
      break;
  }
  const int err = out.Errno();
  out.Discard();
  return Failed(err);
}

Outcome Destination::Folder(const Entry& entry, const Target& target) {
  std::vector<std::string> parts = target.folder;
  parts.push_back(target.name);
  if (tree_.Folder(parts, parts.size(), static_cast<mode_t>(entry.item.mode)) < 0) {
    if (errno == ELOOP) return Refused("a link or file stands in its path");
    return Failed(errno);
  }
  if (entry.hasMtime) tree_.RememberTime(parts, entry.item.mtime);
  return Done(Outcome::Placed, target.name);
}

Outcome Destination::Symlink(const Entry& entry, const Target& target) {
  const std::string& link = entry.item.linkTarget;
  if (!LinkStaysInside(target.folder, link)) {
    return Refused("the link to " + link + " leads out of the destination");
  }
  int dirfd = -1;
  Outcome o = FolderOf(target, dirfd);
  if (o.kind != Outcome::Placed) return o;
  std::string placed = target.name;
  if (overwrite_) {
    const int err = ReplaceWith(dirfd, placed, [&](const std::string& temp) {
      return symlinkat(link.c_str(), dirfd, temp.c_str()) == 0;
    });
    if (err != 0) return Failed(err);
  } else {
    Outcome::Kind kind = Outcome::Placed;
    const std::string key = NumberKey(target);
    unsigned next = FirstNumber(key);
    for (unsigned n = 1;; n = NextCandidate(n, next)) {
      if (n >= kMaxNumbered) return Failed(EEXIST);
      if (n > 1) next = n + 1;
      placed = n == 1 ? target.name : NumberedName(target.name, n);
      if (symlinkat(link.c_str(), dirfd, placed.c_str()) == 0) break;
      if (errno != EEXIST) return Failed(errno);
      char existing[4096];
      const ssize_t len = readlinkat(dirfd, placed.c_str(), existing, sizeof existing);
      if (len >= 0 && std::string(existing, static_cast<std::size_t>(len)) == link) {
        KeepNumber(key, next);
        return Done(Outcome::Identical, placed);
      }
      kind = Outcome::Renamed;
    }
    KeepNumber(key, next);
    o.kind = kind;
  }
  if (entry.hasMtime) {
    const struct timespec ts[2] = {{static_cast<time_t>(entry.item.mtime), 0},
                                   {static_cast<time_t>(entry.item.mtime), 0}};
    utimensat(dirfd, placed.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
  o.name = placed;
  return o;
}

bool Destination::WrittenHere(int dirfd, const std::string& name) const {
  struct stat st;
  if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  return st.st_ctim.tv_sec > opened_.tv_sec ||
         (st.st_ctim.tv_sec == opened_.tv_sec && st.st_ctim.tv_nsec >= opened_.tv_nsec);
}

Outcome Destination::Hardlink(const Entry& entry, const Target& target) {
  const std::string notHere = "its target " + entry.hardlinkTarget + " was not extracted here";
  Target source;
  std::string why;
  const auto it = placed_.find(MemberKey(entry.hardlinkTarget));
  if (it != placed_.end()) {
    // A path this destination made itself, so it always splits.
    std::vector<std::string> parts;
    SplitTarget(it->second.empty() ? it->first : it->second, parts, why);
    source.name = parts.back();
    parts.pop_back();
    source.folder = std::move(parts);
  } else if (placed_.size() < maxRemembered_ || !TargetOf(entry.hardlinkTarget, source, why)) {
    return Refused(notHere);
  }
  const int srcfd = tree_.Folder(source.folder, source.folder.size(), 0, false);
  if (srcfd < 0) return errno == ENOENT || errno == ELOOP ? Refused(notHere) : Failed(errno);
  // Past the files remembered by name, the target is looked up beneath the destination
  // through the folder handles (no link followed): a regular file written since Open.
  if (it == placed_.end() && !WrittenHere(srcfd, source.name)) return Refused(notHere);
  const int srcDup = dup(srcfd);  // the folder cache may close it while opening the other
  if (srcDup < 0) return Failed(errno);
  int dirfd = -1;
  Outcome o = FolderOf(target, dirfd);
  if (o.kind != Outcome::Placed) {
    close(srcDup);
    return o;
  }
  std::string placed = target.name;
  int err = EEXIST;
  // Flags 0 to linkat: a link in the source position is linked itself, never followed.
  if (overwrite_) {
    err = ReplaceWith(dirfd, placed, [&](const std::string& temp) {
      return linkat(srcDup, source.name.c_str(), dirfd, temp.c_str(), 0) == 0;
    });
  } else {
    struct stat src;
    const bool srcKnown = fstatat(srcDup, source.name.c_str(), &src, AT_SYMLINK_NOFOLLOW) == 0;
    const std::string key = NumberKey(target);
    unsigned next = FirstNumber(key);
    for (unsigned n = 1; n < kMaxNumbered; n = NextCandidate(n, next)) {
      if (n > 1) next = n + 1;
      placed = n == 1 ? target.name : NumberedName(target.name, n);
      if (linkat(srcDup, source.name.c_str(), dirfd, placed.c_str(), 0) == 0) {
        err = 0;
        o.kind = n == 1 ? Outcome::Placed : Outcome::Renamed;
        break;
      }
      err = errno;
      if (err != EEXIST) break;
      struct stat existing;
      if (srcKnown && fstatat(dirfd, placed.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
          existing.st_dev == src.st_dev && existing.st_ino == src.st_ino) {
        o.kind = Outcome::Identical;
        err = 0;
        break;
      }
    }
    KeepNumber(key, next);
  }
  close(srcDup);
  if (err != 0) return Failed(err);
  Remember(entry.item.name, target, placed);
  o.name = placed;
  return o;
}

}  // namespace engine
