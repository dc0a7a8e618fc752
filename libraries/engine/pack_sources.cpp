#include "pack_sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <cstdint>
#include <functional>
#include <vector>
#include <utility>

#include "selection.h"

namespace engine {

namespace {

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A name as given, without the "/" at its end.
std::string Trimmed(std::string given) {
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  return given;
}

// Its last part (a wildcard may stand only there).
std::string_view LastPart(std::string_view given) { return given.substr(given.rfind('/') + 1); }

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A folder being walked: its names, sorted bytewise so that archives come out the same
// every time, and the folder kept open so that each entry is looked at through it rather
// than by its whole path again.
class Folder {
 public:
  explicit Folder(const std::string& path) : dir_(::opendir(path.empty() ? "." : path.c_str())) {
    if (!dir_) return;
    while (const dirent* e = ::readdir(dir_)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names_.emplace_back(n);
    }
    std::sort(names_.begin(), names_.end());
  }
  ~Folder() {
    if (dir_) ::closedir(dir_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool Opened() const { return dir_ != nullptr; }
  const std::vector<std::string>& Names() const { return names_; }
  /// The entry `name` of this folder (its link itself when `noFollow`); false when gone.
  bool Stat(const std::string& name, bool noFollow, struct stat& st) const {
    return ::fstatat(::dirfd(dir_), name.c_str(), &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  }

 private:
  DIR* dir_;
  std::vector<std::string> names_;
};

// The stored names taken so far, for the check that no name is stored twice: a flat table
// of name hashes and indices into the list, the names themselves compared in the list only
// where 32 bits of their hashes agree. (A map of strings cost a copy, a node and a cache
// miss per source.) A slot is chosen by the hash kept in it, so that growing reads no name
// again from a list that may have spilled to a file.
class NameTable {
 public:
  static constexpr std::size_t kNone = SIZE_MAX;

  /// The index of the source stored as `name`; else kNone, and `name` is recorded as the
  /// source at `index` (the next one the list takes).
  std::size_t FindOrAdd(std::string_view name, std::size_t index, const PackSourceList& list) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    const std::uint32_t tag = Tag(std::hash<std::string_view>{}(name));
    for (std::size_t at = tag & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.index == 0) {
        slot = {tag, static_cast<std::uint32_t>(index + 1)};
        ++used_;
        return kNone;
      }
      if (slot.tag == tag && list.Name(slot.index - 1) == name) return slot.index - 1;
    }
  }

 private:
  struct Slot {
    std::uint32_t tag;    // the hash's high half
    std::uint32_t index;  // in the list, plus one; 0: free
  };
  static std::uint32_t Tag(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }

  void Grow() {
    std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.index == 0) continue;
      std::size_t at = slot.tag & (slots_.size() - 1);
      while (slots_[at].index != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// Whether two of the names given may come to one stored name. Flat, any two files may. With
// folders, each name given stores what it finds under its own stored name (or, with a
// wildcard, under its folder's), each path once: only names given one inside the other, or
// twice, may meet.
bool MayStoreTwice(const Request& req) {
  if (!req.useFolders) return true;
  if (req.select.patterns.size() < 2) return false;
  std::vector<std::string> scopes;
  scopes.reserve(req.select.patterns.size());
  for (const std::string& raw : req.select.patterns) {
    std::string given = Trimmed(raw);
    if (HasWildcard(LastPart(given))) given.resize(given.size() - LastPart(given).size());
    std::string scope = StoredName(given, true);
    if (scope.empty()) return true;  // everything
    scopes.push_back(scope + '/');
  }
  // Sorted, the names under a scope follow it: a clash shows between neighbours.
  std::sort(scopes.begin(), scopes.end());
  for (std::size_t i = 1; i < scopes.size(); ++i) {
    if (scopes[i].starts_with(scopes[i - 1])) return true;
  }
  return false;
}

class Collector {
 public:
  // With `each`, sources are handed to it as found; without, they are kept in the list.
  // `spillFolder`: where a kept list may spill (empty: it stays in memory).
  Collector(const Request& request, std::vector<FileId> skip, const SourceSink* each,
            const std::string& spillFolder = {})
      : req_(request),
        opt_(request.pack),
        kept_(Selection{{}, request.select.excludes, false}),
        skip_(std::move(skip)),
        each_(each),
        checkNames_(!each || MayStoreTwice(request)) {
    if (!spillFolder.empty()) list_.sources.SpillPast(spillFolder, kSourcesHeld);
  }

  // The names given without a wildcard that are not there.
  std::vector<std::string> Missing() const {
    std::vector<std::string> missing;
    for (const std::string& raw : req_.select.patterns) {
      const std::string given = Trimmed(raw);
      struct stat st {};
      if (!given.empty() && !HasWildcard(LastPart(given)) && !Stat(given, st)) {
        missing.push_back(Disk(given));
      }
    }
    return missing;
  }

  SourceList Run() {
    for (const std::string& raw : req_.select.patterns) {
      if (!Give(raw)) break;
    }
    return Finish();
  }

  // Looks for one name given; false once the search has stopped.
  bool Give(const std::string& raw) {
    const std::string given = Trimmed(raw);
    if (!given.empty()) AddGiven(given);
    return !Stopped();
  }

  SourceList Finish() {
    if (each_) {
      list_.sources = PackSourceList();  // kept only for the check of names
    } else {
      list_.sources.Shrink();
    }
    return std::move(list_);
  }

 private:
  std::string Disk(const std::string& rel) const {
    if (opt_.baseDir.empty() || (!rel.empty() && rel[0] == '/')) return rel;
    return Join(opt_.baseDir, rel);
  }

  // Follows links unless they are kept as links. False when nothing is there.
  bool Stat(const std::string& rel, struct stat& st) const {
    const std::string path = Disk(rel);
    return (opt_.keepLinks ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0;
  }

  // Found so far: a clash, or (when handing on) a name that is not there; or told to stop.
  bool Stopped() const {
    return stopped_ || !list_.error.empty() || (each_ && !list_.missing.empty());
  }

  void AddGiven(const std::string& given) {
    struct stat st {};
    if (Stat(given, st)) {
      Path(given, st, true);
      return;
    }
    const std::size_t slash = given.rfind('/');
    const std::string pattern = slash == std::string::npos ? given : given.substr(slash + 1);
    if (!HasWildcard(pattern)) {
      list_.missing.push_back(Disk(given));
      return;
    }
    const std::string folder =
        slash == std::string::npos ? std::string() : given.substr(0, slash == 0 ? 1 : slash);
    const std::size_t before = list_.count + matchedOnly_;
    Match(folder, pattern);
    if (list_.count + matchedOnly_ == before) list_.missing.push_back(Disk(given));
  }

  // Entries of `folder` whose names match `pattern`; with recurse, in every folder below too.
  void Match(const std::string& folder, const std::string& pattern) {
    const Folder dir(Disk(folder));
    if (!dir.Opened()) return;
    for (const std::string& name : dir.Names()) {
      if (Stopped()) return;
      const std::string rel = Join(folder, name);
      struct stat st {};
      if (!dir.Stat(name, opt_.keepLinks, st)) continue;
      if (WildcardMatch(pattern, name)) {
        const std::size_t before = list_.count;
        Path(rel, st, false);
        if (list_.count == before) ++matchedOnly_;  // matched, but left out
      } else if (opt_.recurse && S_ISDIR(st.st_mode) && Enter(st)) {
        Match(rel, pattern);
        walking_.pop_back();
      }
    }
  }

  bool Enter(const struct stat& st) {
    const FileId id(st.st_dev, st.st_ino);
    if (std::find(walking_.begin(), walking_.end(), id) != walking_.end()) return false;
    walking_.push_back(id);
    return true;
  }

  bool Excluded(const std::string& stored) const { return !kept_.Selects(stored); }

  // One path found: a file, a link, or a folder (walked with recurse).
  void Path(const std::string& rel, const struct stat& st, bool named) {
    if (std::find(skip_.begin(), skip_.end(), FileId(st.st_dev, st.st_ino)) != skip_.end()) return;
    const std::string stored = StoredName(rel, req_.useFolders);
    if (!stored.empty() && Excluded(StoredName(rel, true))) return;
    if (S_ISDIR(st.st_mode)) {
      if (req_.useFolders && opt_.folderEntries && !stored.empty()) {
        Add(rel, stored, st, EntryKind::Directory, {});
      }
      if (opt_.recurse && Enter(st)) {
        const Folder dir(Disk(rel));
        if (!dir.Opened()) {
          list_.missing.push_back(Disk(rel) + " (" + std::strerror(errno) + ")");
        }
        for (const std::string& name : dir.Names()) {
          if (Stopped()) break;
          struct stat child {};
          const std::string childRel = Join(rel, name);
          if (dir.Stat(name, opt_.keepLinks, child)) {
            Path(childRel, child, false);
          } else {
            list_.special.push_back(Disk(childRel));  // a link to nothing
          }
        }
        walking_.pop_back();
      }
      return;
    }
    if (stored.empty()) return;
    if (S_ISREG(st.st_mode)) {
      if (opt_.keepLinks && st.st_nlink > 1) {
        auto [it, fresh] = firstLink_.try_emplace(FileId(st.st_dev, st.st_ino), stored);
        if (!fresh && it->second != stored) {
          Add(rel, stored, st, EntryKind::Hardlink, it->second);
          return;
        }
      }
      Add(rel, stored, st, EntryKind::File, {});
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(Disk(rel).c_str(), target.data(), target.size());
      if (n < 0) {
        list_.missing.push_back(Disk(rel));
        return;
      }
      target.resize(static_cast<std::size_t>(n));
      Add(rel, stored, st, EntryKind::Symlink, target);
    } else {
      (void)named;
      list_.special.push_back(Disk(rel));
    }
  }

  void Add(const std::string& rel, const std::string& stored, const struct stat& st,
           EntryKind kind, std::string linkTarget) {
    const FileId id(st.st_dev, st.st_ino);
    if (checkNames_) {
      const std::size_t taken = names_.FindOrAdd(stored, list_.sources.size(), list_.sources);
      if (taken != NameTable::kNone) {
        // The file that took the name is looked at again (no identity is kept per source).
        const std::string path = list_.sources.Path(taken);
        struct stat first {};
        const bool found = (opt_.keepLinks ? ::lstat(path.c_str(), &first)
                                           : ::stat(path.c_str(), &first)) == 0;
        if (!found || FileId(first.st_dev, first.st_ino) != id) {
          list_.error = "two files would be stored as " + stored + ": " + path + " and " + Disk(rel);
        }
        return;  // the same file named twice is stored once
      }
    }
    PackSource& s = source_;  // refilled for each source: its strings keep their room
    s.path = Disk(rel);
    s.name = stored;
    s.kind = kind;
    s.size = kind == EntryKind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
    s.mtime = st.st_mtime;
    s.mode = st.st_mode & 07777;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.linkTarget = std::move(linkTarget);
    ++list_.count;
    if (checkNames_) list_.sources.Add(s);
    if (each_ && !(*each_)(s)) stopped_ = true;
  }

  const Request& req_;
  const PackOptions& opt_;
  const Selector kept_;  // what the exclusions leave
  const std::vector<FileId> skip_;  // never sources: the archive, its temporary
  const SourceSink* each_;
  // Whether stored names are checked for clashes, which keeps every source in the list.
  const bool checkNames_;
  bool stopped_ = false;
  SourceList list_;
  std::size_t matchedOnly_ = 0;  // wildcard matches that were left out (excluded, the archive)
  std::vector<FileId> walking_;  // folders being walked, against link loops
  NameTable names_;      // stored names -> index in sources
  PackSource source_;    // the one being added
  std::map<FileId, std::string> firstLink_;  // hard-linked files: the first stored name
};

}  // namespace

std::string StoredName(const std::string& path, bool folders) {
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return {};
  if (!folders) return std::string(parts.back());
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

SourceList CollectSources(const Request& request, dev_t archiveDev, ino_t archiveIno,
                          const std::string& spillFolder) {
  std::vector<FileId> skip;
  if (archiveIno != 0) skip.emplace_back(archiveDev, archiveIno);
  return Collector(request, std::move(skip), nullptr, spillFolder).Run();
}

SourceList CollectSourcesOf(const Request& request, dev_t archiveDev, ino_t archiveIno,
                            const NameFeed& names, const std::string& spillFolder) {
  std::vector<FileId> skip;
  if (archiveIno != 0) skip.emplace_back(archiveDev, archiveIno);
  Collector collector(request, std::move(skip), nullptr, spillFolder);
  names([&collector](const std::string& name) { return collector.Give(name); });
  return collector.Finish();
}

std::vector<std::string> MissingSources(const Request& request) {
  return Collector(request, {}, nullptr).Missing();
}

SourceList WalkSources(const Request& request, std::vector<FileId> skip, const SourceSink& each) {
  return Collector(request, std::move(skip), &each).Run();
}

}  // namespace engine
