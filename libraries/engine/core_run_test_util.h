// Test support: the engine run in a child process limited to one core or free to use all,
// and the tree it leaves, so that tests can compare a serial run with a parallel one.
#pragma once

#include <string>
#include <vector>

#include "engine.h"

namespace engine_test {

/// What one run reported: its code and text, and every progress call in order but Progress
/// (paced by time as well as bytes, so its count varies), with the destination folder
/// written as "DEST" (and, in a run stopped at a Progress, Finished's total as "-").
struct CoreRun {
  int code = -1;
  std::string text;
  std::vector<std::string> progress;
};

/// Runs `request` with `destDir` set to `dest` in a child process, on one core when
/// `oneCore` (then the engine uses no thread of its own), answering false at the first
/// Progress report of the `stopAt`-th item of a MiB or more, or of a later one of that size if
/// it gets none (0: never). Whether a smaller item, or one whose data breaks off before a MiB,
/// gets a report varies with time; that one delivering a MiB gets one does not.
CoreRun RunOnCores(bool oneCore, engine::Request request, const std::string& dest, int stopAt = 0);

/// One way of running an archive: the command, folders kept or not, and the item stopped at
/// its first progress report (as RunOnCores; 0: none).
struct CoreCase {
  engine::Command command = engine::Command::Extract;
  bool useFolders = true;
  int stopAt = 0;
};

/// Runs `c` over `archive` on one core (into `dir` + "a") and on all (into `dir` + "b"),
/// expects (gtest) the same code, text, progress and tree, with no temporary file left, and
/// returns the run on all cores.
CoreRun ExpectSameOnOneCoreAndAll(const std::string& archive, const CoreCase& c,
                                  const std::string& dir);

/// Every entry below `dir`, sorted: its path, and for files a hash of the content and the
/// modification time when the archive gave one ("now" for a file made without one), for
/// links the target.
std::vector<std::string> TreeWithContents(const std::string& dir);

}  // namespace engine_test
