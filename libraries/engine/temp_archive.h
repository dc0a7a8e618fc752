// A new archive on its way into place: written as a temporary file beside the archive it
// replaces, and renamed over it only when complete, so that a failure or an abort leaves the
// old archive byte for byte as it was and no half-written new one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace engine {

class TempArchive {
 public:
  /// For the archive at `target` (which may or may not exist yet).
  explicit TempArchive(std::string target);
  ~TempArchive();  ///< removes the temporary file unless it was committed
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  /// Makes an empty temporary file of a fresh name in the target's folder.
  bool Create(std::string& error);
  /// Its path (empty before Create).
  const std::string& Path() const { return path_; }

  /// Flushes the temporary file to disk, gives it the permissions (and, where allowed, the
  /// owner) of the archive it replaces, or the default ones for a new archive, its time
  /// `mtime` when not null, and renames it over the target. A new archive never replaces a
  /// file that appeared meanwhile.
  bool Commit(std::string& error, const std::int64_t* mtime = nullptr);
  /// Commit gives the file `mode` (less the file-creation mask) instead of the permissions
  /// of the file it replaces (a self-extractor is a program, whatever was there before).
  void SetNewMode(mode_t mode) { mode_ = mode; }
  /// Removes the temporary file now.
  void Discard();

 private:
  std::string target_;
  std::string path_;
  bool committed_ = false;
  mode_t mode_ = 0;  // 0: keep the replaced file's permissions, 0666 for a new one
};

}  // namespace engine
