#include "rar_format.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "crc32.h"
#include "fd_io.h"
#include "libarchive_source.h"
#include "rar_layout.h"

namespace engine {

namespace {

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The signature and the main header after it, whose check value must hold.
bool IsRar(const unsigned char* p, std::size_t n) {
  if (n >= 7 + 13 && std::memcmp(p, "Rar!\x1a\x07\x00", 7) == 0) {
    // Version 4: type 0x73, its CRC the low half of a CRC-32.
    const unsigned char* h = p + 7;
    const std::size_t size = Le16(h + 5);
    if (h[2] != 0x73 || size < 7 || n < 7 + size) return false;
    return (Crc32(h + 2, size - 2) & 0xFFFF) == Le16(h);
  }
  if (n >= 8 + 7 && std::memcmp(p, "Rar!\x1a\x07\x01\x00", 8) == 0) {
    // Version 5: CRC-32 of a header whose size is a variable-length number.
    const unsigned char* h = p + 8;
    std::size_t size = 0, len = 0;
    for (int shift = 0; len < 3; shift += 7) {
      const unsigned char b = h[4 + len++];
      size |= static_cast<std::size_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    if (size == 0 || n < 8 + 4 + len + size) return false;
    return Crc32(h + 4, len + size) == Le32(h);
  }
  return false;
}

// RAR 4 file header fields the stand-ins touch.
constexpr std::uint16_t kSplitBefore = 0x01, kSplitAfter = 0x02, kLargeSizes = 0x100,
                        kUnicodeName = 0x200;
constexpr std::size_t kFileFixed = 32;
constexpr std::size_t kMaxStandIns = 200000;  // ~100 bytes each
constexpr std::size_t kReadBlock = 1 << 20;
// Stored data read in order goes out in blocks this large: small enough that the buffers of a
// read ahead are reused, large enough that the system calls do not count.
constexpr std::size_t kStoredPiece = 64 << 10;
// Packed data per packed member from which members are decoded apart: below it, setting up a
// reader and waking a worker for each costs more CPU than the second core gives back.
constexpr std::uint64_t kApartAverage = 256 << 10;

void EnableRar(struct archive* a) {
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
}

constexpr const char* kCrcError = "CRC error: the data does not match its check value";

// Reads a member's data through `read` and checks it against the CRC-32 of its file header
// (`block`, null when unknown): libarchive checks none of a stored member's. ItemError with
// `crcError` set when it does not match.
ReadStatus ReadChecked(const std::function<ReadStatus(const BlockSink&)>& read,
                       const BlockSink& sink, const rar::FileBlock* block, bool& crcError) {
  crcError = false;
  if (block == nullptr || !block->hasCrc) return read(sink);
  std::uint32_t crc = 0;
  std::uint64_t next = 0;
  bool inOrder = true;
  const ReadStatus status = read([&](const void* data, std::size_t size, std::uint64_t offset) {
    inOrder = inOrder && offset == next;
    crc = Crc32(data, size, crc);
    next = offset + size;
    return sink(data, size, offset);
  });
  if (status != ReadStatus::End || !inOrder || crc == block->crc) return status;
  crcError = true;
  return ReadStatus::ItemError;
}

// Whether a member's data is its bytes as they stand in the file, all of them.
bool PlainStored(const rar::FileBlock* f) {
  return f != nullptr && f->stored && f->sizeKnown && f->size == f->dataSize;
}

// A stored member's bytes straight from the file `fd`, in blocks of at most `piece` bytes
// through `buffer`. On failure `error` and `code` say why.
ReadStatus ReadStored(int fd, const rar::FileBlock& f, std::size_t piece, const BlockSink& sink,
                      std::vector<char>& buffer, std::string& error, int& code) {
  const std::uint64_t at = f.at + f.headerSize;
  const std::uint64_t size = f.dataSize;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece));
  if (buffer.size() < want) buffer.resize(want);
  for (std::uint64_t done = 0; done < size;) {
    const long n = ReadSome(fd, buffer.data(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, want)),
                            at + done);
    if (n <= 0) {
      error = n < 0 ? std::string("cannot read the archive: ") + std::strerror(errno)
                    : "truncated RAR data: the archive ends inside a member";
      code = n < 0 ? kErrFormat : kErrTruncated;
      return ReadStatus::Fatal;
    }
    if (!sink(buffer.data(), static_cast<std::size_t>(n), done)) return ReadStatus::Stopped;
    done += static_cast<std::uint64_t>(n);
  }
  return ReadStatus::End;
}

// The pieces of the file one member's reader sees, one after the other: the archive's head,
// the member's header and data, and the end block, as if the archive held that member alone.
struct Piece {
  std::uint64_t at;
  std::uint64_t size;
};

// One member of a RAR archive read by a libarchive reader of its own over its pieces.
class MemberStream : public LibarchiveSource {
 public:
  MemberStream(int fd, std::vector<Piece> pieces) : fd_(fd), pieces_(std::move(pieces)) {
    for (const Piece& p : pieces_) total_ += p.size;
  }
  ~MemberStream() override { Close(); }

 protected:
  void Enable(struct archive* a) override { EnableRar(a); }
  bool OpenOwn(struct archive* a, const std::string&, int& rc) override {
    // Most members are small: a buffer of their size, not cleared, is all they need.
    bufferSize_ = static_cast<std::size_t>(std::min<std::uint64_t>(total_, kReadBlock));
    buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize_);
    archive_read_set_read_callback(a, Read);
    archive_read_set_seek_callback(a, Seek);
    archive_read_set_skip_callback(a, Skip);
    archive_read_set_callback_data(a, this);
    rc = archive_read_open1(a);
    return true;
  }

 private:
  static la_ssize_t Read(struct archive*, void* data, const void** block) {
    auto* m = static_cast<MemberStream*>(data);
    *block = m->buffer_.get();
    std::uint64_t skip = m->pos_;
    for (const Piece& p : m->pieces_) {
      if (skip >= p.size) {
        skip -= p.size;
        continue;
      }
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(p.size - skip, m->bufferSize_));
      const long n = ReadSome(m->fd_, m->buffer_.get(), want, p.at + skip);
      if (n > 0) m->pos_ += static_cast<std::uint64_t>(n);
      return n;
    }
    return 0;
  }
  static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* m = static_cast<MemberStream*>(data);
    const la_int64_t from = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(m->pos_)
                                                 : static_cast<la_int64_t>(m->total_);
    if (offset < -from) return ARCHIVE_FATAL;
    m->pos_ = static_cast<std::uint64_t>(from + offset);
    return static_cast<la_int64_t>(m->pos_);
  }
  static la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
    auto* m = static_cast<MemberStream*>(data);
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)),
                                                    m->total_ - std::min(m->pos_, m->total_));
    m->pos_ += n;
    return static_cast<la_int64_t>(n);
  }

  int fd_;
  std::vector<Piece> pieces_;
  std::uint64_t total_ = 0;
  std::uint64_t pos_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferSize_ = 0;
};

class RarSource : public LibarchiveSource {
 public:
  ~RarSource() override {
    Close();
    if (fd_ >= 0) close(fd_);
  }

  // The block headers are walked first: for the stand-ins, and to know whether members can
  // be read apart.
  bool Open(const std::string& path, std::uint64_t offset) override;

  ReadStatus Next(Entry& entry) override {
    const ReadStatus status = LibarchiveSource::Next(entry);
    if (status == ReadStatus::Ok) {
      current_ = read_++;
      currentSize_ = entry.sizeKnown ? std::optional<std::uint64_t>(entry.item.size) : std::nullopt;
      currentIsDirectory_ = entry.kind == EntryKind::Directory;
    } else if (status != ReadStatus::End) {
      // libarchive passed over a header the walk took for sound: its members and ours
      // may no longer pair up.
      paired_ = false;
    }
    return status;
  }

  ReadStatus ReadData(const BlockSink& sink) override {
    const rar::FileBlock* f = Paired();
    bool crcError = false;
    std::string error;
    int code = 0;
    // A stored member is read from the file here (libarchive, which then passes over it,
    // would copy it out and run a check of its own over it).
    const ReadStatus status = ReadChecked(
        [&](const BlockSink& s) {
          return PlainStored(f) ? ReadStored(fd_, *f, kStoredPiece, s, buffer_, error, code)
                                : LibarchiveSource::ReadData(s);
        },
        sink, f, crcError);
    if (crcError) Fail(kErrCrc, kCrcError);
    if (!error.empty()) Fail(code, std::move(error));
    return status;
  }

  // Members are handed to workers only where decoding them outweighs what that costs (a
  // reader of its own for each, threads woken); else they are read in order beside the
  // writing thread. Stored members need no decoding at all.
  bool DataDetaches() const override { return layout_.apart && worthApart_; }
  std::unique_ptr<ItemData> DetachData() override;

  // Remembering every file placed costs the writing thread a little per member: only when
  // the walk over the headers found a link, or could not tell.
  bool HardlinksPossible() const override {
    return archive_format(Archive()) == ARCHIVE_FORMAT_RAR_V5 &&
           (layout_.links || layout_.version != 5);
  }

 protected:
  void Enable(struct archive* a) override { EnableRar(a); }

  // libarchive's RAR 4 reader takes a file header named as the one before it for the rest
  // of a file split across volumes, even in one volume and without the split flags: the
  // second member loses its name and its data. Such headers are shown to it under a
  // one-character stand-in name (unicode field dropped, check value recomputed), and their
  // real name is given back in MemberName.
  std::vector<Rewrite> Rewrites(int, std::uint64_t) override { return std::move(rewrites_); }

  std::string MemberName(struct archive_entry* e, std::size_t index) override {
    const char* raw = archive_entry_pathname(e);
    const StandIn at{static_cast<std::uint64_t>(archive_read_header_position(Archive())), 0};
    const auto s = std::lower_bound(standIns_.begin(), standIns_.end(), at);
    if (raw != nullptr && (std::strcmp(raw, "_") == 0 || std::strcmp(raw, "-") == 0) &&
        s != standIns_.end() && s->at == at.at) {
      return s->own ? last_ = std::string(1, s->own) : last_;
    }
    return last_ = LibarchiveSource::MemberName(e, index);
  }

 private:
  struct StandIn {
    std::uint64_t at;  // where libarchive starts reading its header
    char own;          // its real name when that was the stand-in before it, else 0: the
                       // name of the member before it
    bool operator<(const StandIn& o) const { return at < o.at; }
  };
  // The walk's file header of the member libarchive read last; null when they may not be
  // the same.
  const rar::FileBlock* Paired() const {
    if (!paired_ || current_ >= layout_.files.size()) return nullptr;
    const rar::FileBlock& f = layout_.files[current_];
    const bool same = f.isDirectory == currentIsDirectory_ &&
                      (!currentSize_ || !f.sizeKnown || *currentSize_ == f.size);
    return same ? &f : nullptr;
  }
  // Finds the stand-ins among the file headers of a RAR 4 archive, as the walk passes them.
  rar::EachFile StandIns(std::uint64_t offset);

  int fd_ = -1;
  std::string path_;
  std::uint64_t offset_ = 0;
  rar::Layout layout_;
  std::vector<Rewrite> rewrites_;
  std::vector<StandIn> standIns_;
  std::string last_;  // the name of the header read last
  // The member libarchive read last, counted from 0 among the headers it answered Ok.
  std::size_t read_ = 0;
  std::size_t current_ = 0;
  std::optional<std::uint64_t> currentSize_;
  bool currentIsDirectory_ = false;
  bool paired_ = true;  // libarchive's members are the walk's, one for one
  bool worthApart_ = false;
  std::vector<char> buffer_;  // stored members' data on its way out
};

// One member's data, read alone where the walk pairs it with libarchive's member, else by a
// reader of the whole archive that goes to it (as a serial read would).
class RarMemberData : public BasicItemData {
 public:
  RarMemberData(std::string path, std::uint64_t offset, std::size_t index, int fd,
                std::vector<Piece> pieces, std::optional<rar::FileBlock> block)
      : path_(std::move(path)), offset_(offset), index_(index), fd_(fd), pieces_(std::move(pieces)),
        block_(std::move(block)) {}

  ReadStatus ReadData(const BlockSink& sink) override {
    if (PlainStored(block_ ? &*block_ : nullptr)) {
      // What libarchive would copy out, without a reader of its own to set up for each.
      std::vector<char> buffer;
      return Checked(
          [&](const BlockSink& s) { return ReadStored(fd_, *block_, kReadBlock, s, buffer, error_, errorCode_); },
          sink);
    }
    if (block_) {
      MemberStream alone(fd_, pieces_);
      Entry entry;
      if (alone.Open(path_, 0) && alone.Next(entry) == ReadStatus::Ok) {
        return Checked([&](const BlockSink& s) { return Take(alone, alone.ReadData(s)); }, sink);
      }
    }
    RarSource whole;
    if (!whole.Open(path_, offset_)) return Take(whole, ReadStatus::Fatal);
    for (std::size_t seen = 0;;) {
      Entry entry;
      const ReadStatus status = whole.Next(entry);
      if (status == ReadStatus::Ok && seen++ == index_) return Take(whole, whole.ReadData(sink));
      if (status == ReadStatus::End || status == ReadStatus::Fatal) {
        if (status == ReadStatus::End) error_ = "the member is missing on a second reading";
        return Take(whole, ReadStatus::Fatal);
      }
    }
  }

 private:
  // Reads through `read`, checking the data against the member's CRC-32.
  ReadStatus Checked(const std::function<ReadStatus(const BlockSink&)>& read, const BlockSink& sink) {
    bool crcError = false;
    const ReadStatus status = ReadChecked(read, sink, &*block_, crcError);
    if (crcError) {
      error_ = kCrcError;
      errorCode_ = kErrCrc;
    }
    return status;
  }

  ReadStatus Take(const ItemSource& source, ReadStatus status) {
    if (!source.Error().empty()) error_ = source.Error();
    errorCode_ = source.LastErrorCode();
    warning_ = source.Warning();
    return status;
  }

  std::string path_;
  std::uint64_t offset_;
  std::size_t index_;
  int fd_;
  std::vector<Piece> pieces_;
  std::optional<rar::FileBlock> block_;  // none: read through the whole archive
};

rar::EachFile RarSource::StandIns(std::uint64_t offset) {
  return [this, offset, previous = std::string(), previousStandIn = false, previousSplit = false,
          previousEnd = std::uint64_t{0}](const rar::FileBlock& f) mutable {
    std::string name = f.name;
    const bool continues = previousSplit && (f.flags & kSplitBefore);
    const bool repeated = !previous.empty() && name == previous && !continues && !name.empty() &&
                          rewrites_.size() < kMaxStandIns;
    std::string header(repeated ? f.headerSize : 0, '\0');
    if (repeated && ReadAt(fd_, header.data(), header.size(), f.at)) {
      // The stand-in: "_" (or "-" for a name starting so), ended by a NUL where it fits.
      const std::size_t nameAt = kFileFixed + ((f.flags & kLargeSizes) ? 8 : 0);
      const char stand = name[0] == '_' ? '-' : '_';
      const std::uint16_t plain = f.flags & ~kUnicodeName;
      header[3] = static_cast<char>(plain & 0xFF);
      header[4] = static_cast<char>(plain >> 8);
      header[nameAt] = stand;
      if (name.size() > 1) header[nameAt + 1] = '\0';
      const std::uint32_t check = Crc32(header.data() + 2, header.size() - 2) & 0xFFFF;
      header[0] = static_cast<char>(check & 0xFF);
      header[1] = static_cast<char>(check >> 8);
      header.resize(nameAt + std::min<std::size_t>(name.size(), 2));
      rewrites_.push_back(Rewrite{f.at - offset, std::move(header)});
      standIns_.push_back(StandIn{previousEnd - offset, previousStandIn ? name[0] : '\0'});
      name.assign(1, stand);
      previousStandIn = true;
    } else {
      previousStandIn = false;
    }
    previous = std::move(name);
    previousSplit = f.flags & kSplitAfter;
    previousEnd = f.at + f.headerSize + f.dataSize;
  };
}

bool RarSource::Open(const std::string& path, std::uint64_t offset) {
  path_ = path;
  offset_ = offset;
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0) {
    unsigned char marker[7];
    const bool v4 = ReadAt(fd_, marker, sizeof marker, offset) &&
                    std::memcmp(marker, "Rar!\x1a\x07\x00", sizeof marker) == 0;
    layout_ = rar::ReadLayout(fd_, offset, v4 ? StandIns(offset) : rar::EachFile());
    std::uint64_t packed = 0, count = 0;
    for (const rar::FileBlock& f : layout_.files) {
      if (f.stored || f.dataSize == 0) continue;
      packed += f.dataSize;
      ++count;
    }
    worthApart_ = count > 0 && packed / count >= kApartAverage;
  }
  return LibarchiveSource::Open(path, offset);
}

std::unique_ptr<ItemData> RarSource::DetachData() {
  const rar::FileBlock* f = Paired();
  std::vector<Piece> pieces;
  if (f != nullptr) {
    pieces = {{offset_, layout_.headEnd - offset_},
              {f->at, f->headerSize + f->dataSize},
              {layout_.endAt, layout_.endSize}};
  }
  return std::make_unique<RarMemberData>(path_, offset_, current_, fd_, std::move(pieces),
                                         f != nullptr ? std::optional<rar::FileBlock>(*f) : std::nullopt);
}

}  // namespace

const FormatUnit& RarFormat() {
  static const FormatUnit unit{
      .format = Format::Rar,
      .name = "rar",
      .probe = IsRar,
      .inSelfExtractor = true,
      .newReader = [] { return std::unique_ptr<ItemSource>(std::make_unique<RarSource>()); },
  };
  return unit;
}

}  // namespace engine
