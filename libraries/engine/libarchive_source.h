// The part of every libarchive-read family's reader that is the same for all: opening
// (also from an offset past a self-extractor's stub), headers to entries, data in blocks, and
// the one place where libarchive's answers become ours. Each family's unit derives from it
// and says which of libarchive's readers to use and how its names differ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "names.h"
#include "source.h"

struct archive;
struct archive_entry;

namespace engine {

/// Items of an archive that libarchive reads.
class LibarchiveSource : public ItemSource {
 public:
  LibarchiveSource() = default;
  ~LibarchiveSource() override;
  LibarchiveSource(const LibarchiveSource&) = delete;
  LibarchiveSource& operator=(const LibarchiveSource&) = delete;

  bool Open(const std::string& path, std::uint64_t offset) override;
  ReadStatus Next(Entry& entry) override;
  ReadStatus ReadData(const BlockSink& sink) override;
  std::string Error() const override { return error_; }
  int LastErrorCode() const override { return errorCode_; }
  const std::string& Warning() const override { return warning_; }
  bool HardlinksPossible() const override { return false; }

  /// Bytes libarchive reads changed: `bytes` in place of as many at `at` (from the
  /// archive's start).
  struct Rewrite {
    std::uint64_t at;
    std::string bytes;
  };

  /// Reading through our own callbacks: the file, where the archive starts in it, the
  /// position read up to (from the archive's start) and the bytes to show changed.
  struct Window {
    int fd = -1;
    std::uint64_t base = 0;
    std::uint64_t pos = 0;
    std::vector<char> buffer;
    std::vector<Rewrite> rewrites;  // sorted, apart
  };

 protected:
  /// Registers libarchive's readers for the family (and their options) on `a`.
  virtual void Enable(struct archive* a) = 0;
  /// Whether the archive in `path` may be read at all, checked before libarchive reads it;
  /// false with `error` set refuses it whole (kErrFormat).
  virtual bool Check(const std::string& path, std::string& error);
  /// Bytes of the archive (open as `fd`, starting at `offset`) that libarchive must read
  /// changed, found before it opens the archive; none by default.
  virtual std::vector<Rewrite> Rewrites(int fd, std::uint64_t offset);
  /// Opens `a` on the file `path` through callbacks of the family's own (from `rc` on) and
  /// answers true; false leaves the opening to libarchive's file reader.
  virtual bool OpenOwn(struct archive* a, const std::string& path, int& rc);
  /// Whether the first header shows an archive of the family; false with `error` set.
  virtual bool Accept(std::string& error);
  /// The decoded name of the header just read (`index` counts headers from 0).
  virtual std::string MemberName(struct archive_entry* e, std::size_t index);
  /// Decodes a name or link target as libarchive delivered it.
  virtual std::string DecodeName(const char* name);

  /// Makes the last call's answer a fault the family found itself: `code` and `text`.
  void Fail(int code, std::string text) {
    errorCode_ = code;
    error_ = std::move(text);
  }
  /// Frees libarchive's reader before a family's own callbacks it reads from are gone.
  void Close();
  struct archive* Archive() const { return a_; }
  const std::string& Path() const { return path_; }
  std::uint64_t Offset() const { return window_.base; }
  NameDecoder& Names() { return names_; }

 private:
  enum class Call { Open, Header, Data };
  ReadStatus Answer(int rc, Call call);

  struct archive* a_ = nullptr;
  std::string path_;
  std::string error_;
  std::string warning_;
  int errorCode_ = kErrFormat;
  bool first_ = true;
  bool inDamage_ = false;  // passing over damaged headers (libarchive's RETRY)
  Window window_;
  NameDecoder names_;
  std::size_t index_ = 0;  // headers read so far
};

}  // namespace engine
