// The destination folder as a tree of open directory handles. Every folder below it is
// reached one component at a time with O_NOFOLLOW, so neither a hostile name nor a link
// extracted earlier can lead out; a bounded number of handles is cached so that a folder is
// usually opened once, however deep or many the folders are.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

/// Open handles of the destination and the folders below it, by their path from it.
class DirTree {
 public:
  DirTree() = default;
  ~DirTree();
  DirTree(const DirTree&) = delete;
  DirTree& operator=(const DirTree&) = delete;

  /// Opens the destination `path` (creating it and its parents when missing).
  bool Open(const std::string& path, std::string& error);

  /// Handle of the folder made of the first `count` of `parts`, creating missing folders
  /// (unless `create` is false: ENOENT); the last one created gets `lastMode` (0: the
  /// default). -1 with errno set on failure; errno ELOOP when a link or other non-folder
  /// stands in the way. The handle stays open until the next call (dup it to hold two).
  int Folder(const std::vector<std::string>& parts, std::size_t count, mode_t lastMode = 0,
             bool create = true);

  /// Remembers a folder's time, set by ApplyTimes once its contents are in place (past a
  /// budget of 16 MB of paths it is set now).
  void RememberTime(const std::vector<std::string>& parts, std::int64_t mtime);
  /// Sets the remembered folder times.
  void ApplyTimes();

  /// The process's file-creation mask, read without changing it.
  static mode_t Umask();

 private:
  // A cached folder is known by its parent's id and its name, so that finding one costs the
  // length of its path, not that times its depth.
  struct Key {
    std::uint32_t parent;
    std::string name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Handle {
    std::uint32_t id;
    int fd;
  };
  void Clear();
  void SetTime(const std::vector<std::string>& parts, std::int64_t mtime);
  bool SpareHolds(const std::vector<std::string>& parts, std::size_t count) const;

  int root_ = -1;
  std::unordered_map<Key, Handle, KeyHash> cache_;
  std::uint32_t nextId_ = 1;  // 0 is the destination itself
  // The last folder reached past the cache's bound (deep paths), kept until the next one.
  int spare_ = -1;
  std::vector<std::string> spareParts_;
  std::vector<std::pair<std::string, std::int64_t>> times_;  // "a/b", time
  std::size_t timesBytes_ = 0;
};

}  // namespace engine
