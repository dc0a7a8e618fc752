// The seam between the engine and the readers of archive formats: one item source per
// family (most over libarchive, ARJ over our own decoder), made by the family's FormatUnit.
// A source yields headers with names already decoded, then the current item's data in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "engine.h"

namespace engine {

/// What kind of thing an item is; anything but these is never created on disk.
enum class EntryKind { File, Directory, Symlink, Hardlink, Special };

/// One header as the engine needs it.
struct Entry {
  Item item;                  ///< decoded name, sizes, times, mode, link target
  EntryKind kind = EntryKind::File;
  std::string hardlinkTarget; ///< decoded name of the earlier item (kind Hardlink)
  bool sizeKnown = false;     ///< item.size is the real uncompressed size
  bool sparse = false;        ///< the data has holes, so it may end before item.size
  bool hasMtime = false;      ///< item.mtime came from the archive
};

/// Outcome of a source call.
enum class ReadStatus {
  Ok,        ///< a header was delivered
  End,       ///< no more items / the item's data is complete and verified
  ItemError, ///< this item is bad (check value, unsupported method); the next may be read
  Fatal,     ///< the archive cannot be read further (truncated, corrupt structure)
  Stopped,   ///< the sink asked to stop
  Skipped,   ///< Next passed over a damaged header (Error() says why); Next again goes on
};

/// Receives one block of an item's data at its offset in the item (holes between blocks
/// read as zeros); returns false to stop.
using BlockSink = std::function<bool(const void* data, std::size_t size, std::uint64_t offset)>;

/// One item's data read apart from its source: on any thread, while the source moves on to
/// the items after it (the answers are those of ItemSource's calls of the same names).
class ItemData {
 public:
  virtual ~ItemData() = default;
  virtual ReadStatus ReadData(const BlockSink& sink) = 0;
  virtual std::string Error() const = 0;
  virtual int LastErrorCode() const = 0;
  virtual const std::string& Warning() const = 0;
  /// Items whose data are pieces of one stream (a cabinet folder) answer the same key: their
  /// data is read one at a time, in archive order. Null: this item's data stands alone.
  virtual const void* SharedStream() const { return nullptr; }
};

/// What the readers of one member's data keep alike: the answers of their last call.
class BasicItemData : public ItemData {
 public:
  std::string Error() const override { return error_; }
  int LastErrorCode() const override { return errorCode_; }
  const std::string& Warning() const override { return warning_; }

 protected:
  std::string error_;
  int errorCode_ = kErrFormat;
  std::string warning_;  // empty: our readers warn about nothing
};

/// A reader of one archive, used once from the first header to the end. Readers push data
/// into a sink, so that decoders that produce data as they go need no buffer of a member.
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  /// Opens the archive in `path` whose first header the probe found at `offset` (past a
  /// self-extractor's stub; a reader may search on its own). False with Error() set when it
  /// cannot be read as an archive of the family.
  virtual bool Open(const std::string& path, std::uint64_t offset) = 0;
  /// Moves to the next item, skipping any unread data of the current one.
  virtual ReadStatus Next(Entry& entry) = 0;
  /// Delivers the current item's data to `sink`; End once all of it was delivered and its
  /// check value matched.
  virtual ReadStatus ReadData(const BlockSink& sink) = 0;
  /// The current item's data as a reader of its own (instead of ReadData), so that several
  /// items can be decoded at once; null when the source reads data only in order.
  virtual std::unique_ptr<ItemData> DetachData() { return nullptr; }
  /// Whether DetachData serves every item with data (known once Open succeeded).
  virtual bool DataDetaches() const { return false; }
  /// Whether the source decodes ahead on threads of its own and hands out what they decoded
  /// without a copy (known once Open succeeded): a thread reading it ahead would only copy.
  virtual bool DecodesAhead() const { return false; }
  /// Text of the last error (empty when there is none).
  virtual std::string Error() const = 0;
  /// The result code the last error maps to: kErrCrc for a check-value mismatch,
  /// kErrEncrypted for a password, kErrTruncated for data that ends early, kErrNotSupported
  /// for an unknown method, else kErrFormat.
  virtual int LastErrorCode() const = 0;
  /// What the reader still had to say about the last call that succeeded (a warning that
  /// did not stop it); empty when nothing.
  virtual const std::string& Warning() const = 0;
  /// True when the archive's format can hold hard links (known once a header was read).
  virtual bool HardlinksPossible() const = 0;
};

/// What a source, or one member's reader, answered to one call: kept to be told later by a
/// source that reads another apart (ahead, or on other threads).
struct Answer {
  ReadStatus status = ReadStatus::Ok;
  std::string error;
  int errorCode = kErrFormat;
  std::string warning;
  bool hardlinks = false;  ///< a source's HardlinksPossible() after a header (Ok)

  /// The answer of `reader` (an ItemSource or an ItemData) to the call that returned `status`.
  template <typename Reader>
  static Answer Of(const Reader& reader, ReadStatus status) {
    Answer a;
    a.status = status;
    a.error = reader.Error();
    a.errorCode = reader.LastErrorCode();
    a.warning = reader.Warning();
    if constexpr (std::is_base_of_v<ItemSource, Reader>) {
      a.hardlinks = status == ReadStatus::Ok && reader.HardlinksPossible();
    }
    return a;
  }
};

/// A source that tells, in order, the answers of an inner source read apart, which comes
/// open: what the caller sees is the answer last told.
class RelayingSource : public ItemSource {
 public:
  bool Open(const std::string&, std::uint64_t) override { return true; }
  std::string Error() const override { return told_.error; }
  int LastErrorCode() const override { return told_.errorCode; }
  const std::string& Warning() const override { return told_.warning; }
  bool HardlinksPossible() const override { return hardlinks_; }

 protected:
  /// Makes `a` the last answer and returns its status (a header's tells its hardlinks too).
  ReadStatus Tell(const Answer& a, bool header = false) {
    told_.status = a.status;
    told_.error = a.error;
    told_.errorCode = a.errorCode;
    told_.warning = a.warning;
    if (header && a.status == ReadStatus::Ok) hardlinks_ = a.hardlinks;
    return a.status;
  }
  /// A failure of the relaying itself.
  ReadStatus Fail(int code, const char* text) {
    told_.error = text;
    told_.errorCode = code;
    return ReadStatus::Fatal;
  }

 private:
  Answer told_;
  bool hardlinks_ = false;
};

}  // namespace engine
