// One extracted file on its way into place: written under a temporary name in its target
// folder (an unnamed O_TMPFILE where the file system has it), then linked in under its final
// name only when complete, without ever replacing or writing through what is there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class TempFilePool;

/// How a finished file was put in place.
enum class Placement { New, Replaced, Renamed, Identical, Failed };

/// One object serves every file of a run, so that its buffer is allocated once.
class OutputFile {
 public:
  /// `unnamedTemp` false: always a named temporary file, as on file systems without
  /// O_TMPFILE (tests use it to reach that path). Small writes gather in `bufferSize` bytes.
  explicit OutputFile(bool unnamedTemp = true, std::size_t bufferSize = 1 << 20);
  ~OutputFile();  ///< discards an uncommitted file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Takes its unnamed temporary files from `pool` (null: none) when one is ready. They may
  /// be made in another folder than Create's; one on another mount is copied there at Commit.
  void SetPool(TempFilePool* pool) { pool_ = pool; }
  /// Starts a temporary file in the folder `dirfd` (discarding any uncommitted one) with the
  /// permissions `mode`, which must hold no bit of the process's umask; Finish changes them
  /// only when given others. False with Errno() set on failure.
  bool Create(int dirfd, mode_t mode = 0600);
  /// Appends data at `offset` (beyond the end leaves a hole). False with errno on failure.
  bool Write(const void* data, std::size_t size, std::uint64_t offset);
  /// Moves the temporary file into the folder `dirfd`, where Commit then puts it (on another
  /// mount: a copy). False with Errno() set on failure, the file still where it was.
  bool MoveTo(int dirfd);
  /// Flushes, extends to `size` when shorter, sets permissions and the time (if any).
  bool Finish(std::uint64_t size, mode_t mode, const std::int64_t* mtime);
  /// Puts the file in place as `name` in its folder. Without `overwrite` an existing entry
  /// is never touched: identical content counts as Identical, otherwise the file gets a
  /// free name "stem (n).ext", returned in `placedName`. After `name` itself, n is tried
  /// from `*next` on (from 2 when null), and `*next` is left past the n used, so that many
  /// files of one name cost one try each instead of one per file before them.
  Placement Commit(const std::string& name, bool overwrite, std::string& placedName,
                   unsigned* next = nullptr);
  /// Drops the temporary file.
  void Discard();
  /// errno of the last failure.
  int Errno() const { return err_; }

 private:
  bool Flush();
  bool LinkNoReplace(const std::string& name);
  bool LinkUnnamed(const std::string& name);
  bool SameContent(const std::string& name);
  bool LinkAsTemp();
  bool CopyInto(int dirfd);

  bool unnamedTemp_ = true;
  TempFilePool* pool_ = nullptr;
  int dirfd_ = -1;
  int fd_ = -1;
  std::string tempName_;  // empty for an unnamed O_TMPFILE
  std::vector<char> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
  std::uint64_t end_ = 0;          // logical end of what was written
  std::uint64_t finalSize_ = 0;
  mode_t mode_ = 0600;  // the permissions the file has now
  int err_ = 0;
};

/// "stem (n).ext" for "stem.ext" (a leading dot does not start an extension).
std::string NumberedName(const std::string& name, unsigned n);

/// The numbers to try for a free name: 1 (the name itself), then `next`, `next` + 1, ...
inline unsigned NextCandidate(unsigned n, unsigned next) { return n == 1 ? next : n + 1; }

/// A fresh name ".pukonpa-<16 hex digits>" for a temporary entry; whoever makes the entry
/// must still refuse an existing one (O_EXCL, EEXIST) and try again.
std::string TempName();

}  // namespace engine
