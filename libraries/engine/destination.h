// The destination folder as the engine writes into it: every entry placed beneath it through
// directory handles (never by path strings), files through temporary files, links only
// when they stay inside, existing entries never replaced unless asked.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dir_tree.h"
#include "output_file.h"
#include "source.h"
#include "temp_file_pool.h"

namespace engine {

/// Where an entry lands: its folder below the destination and its name in that folder.
struct Target {
  std::vector<std::string> folder;
  std::string name;
};

/// What became of an entry.
struct Outcome {
  enum Kind { Placed, Renamed, Identical, Refused, Failed };
  Kind kind = Placed;
  std::string name;  ///< the name used in the target folder (Renamed: the free name)
  std::string why;   ///< Refused: the reason
  int err = 0;       ///< Failed: errno
};

/// Puts entries in place beneath one destination folder.
class Destination {
 public:
  /// `useFolders` false puts every file straight into `dir`; `overwrite` replaces files.
  /// The first `maxRemembered` files placed are remembered by name as hard links' targets;
  /// later targets are looked up on disk.
  Destination(std::string dir, bool useFolders, bool overwrite,
              std::size_t maxRemembered = 50000);

  /// Opens the folder, creating it when missing.
  bool Open(std::string& error);
  /// Has the files' unnamed temporary files made ahead (once Open succeeded; for a run with
  /// a core to spare): on a thread of their own, or, given `wake`, by whichever thread
  /// `wake` has call Fill on the pool returned (see TempFilePool).
  TempFilePool* MakeFilesAhead(std::function<void()> wake = {});
  /// Whether files placed are remembered as targets for hard links (formats without hard
  /// links need not spend the memory).
  void SetHardlinks(bool possible) { hardlinks_ = possible; }

  /// Where the member `name` lands; false with `why` when the name would lead out.
  bool TargetOf(const std::string& name, Target& target, std::string& why) const;
  /// The path of `target` as the user sees it (the folder given, then the target).
  std::string PathOf(const Target& target) const;

  /// Makes the target's folder and starts its temporary file with the permissions `mode`
  /// (FileMode of its entry spares a change when committed), which File() then receives;
  /// with `create` false only the folder (a file written elsewhere comes with AdoptFile).
  Outcome BeginFile(const Target& target, bool create = true, mode_t mode = 0600);
  /// The permissions a file extracted for `entry` gets.
  mode_t FileMode(const Entry& entry) const;
  /// Makes `file`, written in the destination folder itself, the file begun last, moved
  /// into the target's folder. False with `err` set when it cannot be moved.
  bool AdoptFile(std::unique_ptr<OutputFile> file, const Target& target, int& err);
  OutputFile& File() { return *current_; }
  /// Completes the file begun last (size, permissions, time) and puts it in place.
  Outcome CommitFile(const Entry& entry, const Target& target);
  /// Drops the file begun last.
  void AbandonFile() { current_->Discard(); }
  /// The destination folder's own handle (open once Open succeeded, until destruction).
  int Root();

  /// Makes a folder entry (its time is set by Close).
  Outcome Folder(const Entry& entry, const Target& target);
  /// Makes a symbolic link, only when its target stays inside.
  Outcome Symlink(const Entry& entry, const Target& target);
  /// Makes a hard link, only to a file this destination placed itself (past the files
  /// remembered: a regular file beneath it, written since Open).
  Outcome Hardlink(const Entry& entry, const Target& target);

  /// Sets the folders' times once their contents are in place.
  void Close() { tree_.ApplyTimes(); }

 private:
  Outcome FolderOf(const Target& target, int& fd);
  bool WrittenHere(int dirfd, const std::string& name) const;
  void Remember(const std::string& member, const Target& target, const std::string& name);
  static std::string NumberKey(const Target& target);
  unsigned FirstNumber(const std::string& key) const;
  void KeepNumber(std::string key, unsigned next);

  std::string dir_;
  bool useFolders_;
  bool overwrite_;
  bool hardlinks_ = true;
  std::size_t maxRemembered_;
  mode_t umask_;
  struct timespec opened_ {};
  DirTree tree_;
  std::unique_ptr<TempFilePool> pool_;  // after tree_, whose folder it uses; before out_
  OutputFile out_;
  std::unique_ptr<OutputFile> adopted_;
  OutputFile* current_ = &out_;
  // Files placed so far, for hard links: member name, normalised -> "folder/name" placed
  // (empty: the same as the key).
  // Bounded (maxRemembered_), so that memory stays small on archives of millions of files.
  std::unordered_map<std::string, std::string> placed_;
  // For names taken: "folder/name" -> the number to try next for a free "name (n)".
  std::unordered_map<std::string, unsigned> numbers_;
};

}  // namespace engine
