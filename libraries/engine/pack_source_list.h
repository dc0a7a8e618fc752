// The sources of a packing request held compactly: there may be hundreds of thousands of
// them, and a list of whole PackSource records (three strings each, the path on the heap)
// took more memory than the archive writer itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "source.h"

namespace engine {

/// One thing to put in an archive, as found on disk.
struct PackSource {
  std::string path;        ///< where it is on disk (read only)
  std::string name;        ///< stored name: relative, "/" between folders, no "..", UTF-8
  EntryKind kind = EntryKind::File;  ///< File, Directory, Symlink or Hardlink, never Special
  std::uint64_t size = 0;  ///< File: bytes
  std::int64_t mtime = 0;  ///< seconds since 1970
  std::uint32_t mode = 0644;  ///< permission bits
  std::uint32_t uid = 0, gid = 0;  ///< owner, for formats that keep it
  /// Symlink: the link's own text; Hardlink: the stored name of the first of its files.
  std::string linkTarget;
};

/// Bytes of a packing request's sources held in memory before its list spills to a file.
inline constexpr std::size_t kSourcesHeld = 1 << 20;

/// A list of PackSource kept as blocks of text (each path shares its folder part with the
/// source before it) and a small fixed record each, in blocks too, so that the list never
/// moves nor copies itself as it grows. Reading a source makes it anew, so hold the value,
/// not a reference into the list. Once told to (SpillPast), the complete blocks go to a
/// scratch file and are read back through a small cache, so that the memory the list holds
/// stops growing. Its accessors are for one thread at a time; another thread reads a
/// complete list through a Reader of its own.
class PackSourceList {
 public:
  PackSourceList();
  ~PackSourceList();
  PackSourceList(PackSourceList&&) noexcept;
  PackSourceList& operator=(PackSourceList&&) noexcept;

  /// Appends `s`; throws std::length_error for a name or link text of 64 KiB or more.
  void Add(const PackSource& s);
  /// Gives back the room left over by growing (call when the list is complete).
  void Shrink();
  /// From now on, whenever more than `held` bytes of the list are in memory, its complete
  /// blocks are written to an unnamed file in `folder` and dropped from memory. Where that
  /// file cannot be made or written, they stay in memory. Reading a block back that fails
  /// throws std::runtime_error.
  void SpillPast(const std::string& folder, std::size_t held);
  /// Whether some of the list is in the scratch file.
  bool Spilled() const;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// The source at `i` (< size()), made anew.
  PackSource operator[](std::size_t i) const;
  /// Fills `s` with the source at `i`, reusing the room its strings have (a loop over the
  /// list allocates nothing once they have grown).
  void Get(std::size_t i, PackSource& s) const;
  /// Parts of the source at `i` without making the rest. Name's view lasts until the next
  /// call on the list.
  std::string_view Name(std::size_t i) const;
  std::string Path(std::size_t i) const;
  std::uint64_t Size(std::size_t i) const { return At(i).size; }
  std::int64_t Mtime(std::size_t i) const { return At(i).mtime; }
  EntryKind Kind(std::size_t i) const { return static_cast<EntryKind>(At(i).kind); }

  /// Walks the list, making each source as it is reached.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = PackSource;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = PackSource;
    Iterator(const PackSourceList* list, std::size_t at) : list_(list), at_(at) {}
    PackSource operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const PackSourceList* list_;
    std::size_t at_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }

 private:
  struct Cache;

 public:
  /// Reads a complete list on another thread than the one its own accessors are called on.
  class Reader {
   public:
    explicit Reader(const PackSourceList& list);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    std::string Path(std::size_t i);
    std::uint64_t Size(std::size_t i);

   private:
    const PackSourceList& list_;
    std::unique_ptr<Cache> cache_;
  };

 private:
  struct Record {
    std::uint64_t at;        // text block << 32 | offset: the path's tail, the name unless it is that tail, the link
    std::uint64_t size;
    std::int64_t mtime;
    std::uint32_t folder;    // the path's head, in folders_
    std::uint32_t tailLength;
    std::uint32_t uid, gid;
    std::uint16_t nameLength;  // names and link texts are shorter than a path may be (4 KiB)
    std::uint16_t linkLength;
    std::uint16_t mode;
    std::uint8_t kind;       // an EntryKind
    bool nameIsTail;
  };
  static_assert(sizeof(Record) == 48);

  static constexpr std::size_t kRecordBlock = 4096;  // records per block
  static constexpr std::size_t kTextBlock = 1 << 20;  // bytes per block (more for a longer source)

  struct Spill;

  // The record of the source at `i`: in its block, or read back (until the next read).
  const Record& At(std::size_t i) const { return At(i, cache_); }
  const Record& At(std::size_t i, std::unique_ptr<Cache>& cache) const {
    const Record* block = records_[i / kRecordBlock].get();
    return block ? block[i % kRecordBlock] : ReadBack(i, cache);
  }
  const Record& ReadBack(std::size_t i, std::unique_ptr<Cache>& cache) const;
  std::string PathWith(std::size_t i, std::unique_ptr<Cache>& cache) const;
  // Appends the `n` bytes of text at `at` to `out`.
  void AppendText(std::uint64_t at, std::size_t n, std::string& out,
                  std::unique_ptr<Cache>& cache) const;
  // Where spilled bytes are read back to: `cache` (the list's own or a reader's), made when
  // first needed.
  Cache& CacheOf(std::unique_ptr<Cache>& cache) const { return cache ? *cache : NewCache(cache); }
  Cache& NewCache(std::unique_ptr<Cache>& cache) const;
  // Writes the complete blocks still in memory to the scratch file once too much is held.
  void SpillBlocks();

  std::vector<std::unique_ptr<char[]>> text_;  // null once spilled
  std::size_t textUsed_ = 0, textRoom_ = 0;  // of the last block of text
  std::vector<std::size_t> textLengths_;  // of each block of text before the last
  std::vector<std::string> folders_{std::string()};
  std::vector<std::unique_ptr<Record[]>> records_;  // null once spilled
  std::size_t size_ = 0;
  std::unique_ptr<Spill> spill_;
  mutable std::unique_ptr<Cache> cache_;  // the list's own accessors'
};

}  // namespace engine
