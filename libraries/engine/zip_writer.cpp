#include "zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cores.h"
#include "fd_io.h"
#include "lha/lha_header_writer.h"
#include "names.h"
#include "selection.h"
#include "zip_compressor.h"
#include "zip_directory.h"
#include "zip_sfx.h"

namespace engine {

namespace {

constexpr std::uint64_t kProgressStep = 1 << 20;
constexpr int kDefaultLevel = 6;  // zip's own default
constexpr zip_uint16_t kExtendedTime = 0x5455;
constexpr zip_uint32_t kDosDirectory = 0x10;
// Times that are in the DOS years (1980-2107) in every time zone.
constexpr std::int64_t kDosFirst = 315619200;   // 1980-01-02 00:00 UTC
constexpr std::int64_t kDosLast = 4354646400;   // 2107-12-30 00:00 UTC

// The new archive's bytes on their way to the file, gathered in memory: libzip writes each
// member's local header in small pieces and goes back to fill in its sizes, which inside
// the buffer costs no system call (on many small files it was 17 writes and 7 seeks each).
class BufferedFile {
 public:
  static constexpr std::size_t kCapacity = 256 << 10;

  /// Starts an empty file on `fd` (not owned).
  void Reset(int fd) {
    fd_ = fd;
    buf_.clear();
    buf_.reserve(kCapacity);
    base_ = pos_ = end_ = 0;
  }
  /// Writes at the current position; false (errno set) when the file refuses it.
  bool Write(const char* p, std::size_t n) {
    if (pos_ < base_ || pos_ > base_ + buf_.size() || pos_ - base_ + n > kCapacity) {
      if (!Flush()) return false;
    }
    if (n >= kCapacity) {
      if (!WriteAllAt(fd_, p, n, pos_)) return false;
      pos_ += n;
      base_ = pos_;
    } else {
      const std::size_t at = static_cast<std::size_t>(pos_ - base_);
      if (at + n > buf_.size()) buf_.resize(at + n);
      std::memcpy(buf_.data() + at, p, n);
      pos_ += n;
    }
    end_ = std::max(end_, pos_);
    return true;
  }
  /// Moves the current position as lseek would; false (EINVAL) before the start.
  bool Seek(std::int64_t offset, int whence) {
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return Invalid();
    const std::int64_t from = whence == SEEK_SET ? 0
                              : whence == SEEK_CUR ? static_cast<std::int64_t>(pos_)
                                                   : static_cast<std::int64_t>(end_);
    if (offset < -from) return Invalid();
    pos_ = static_cast<std::uint64_t>(from + offset);
    return true;
  }
  std::uint64_t Tell() const { return pos_; }
  /// Writes out what is gathered; false (errno set) when the file refuses it.
  bool Flush() {
    const bool ok = buf_.empty() || WriteAllAt(fd_, buf_.data(), buf_.size(), base_);
    buf_.clear();
    base_ = pos_;
    return ok;
  }

 private:
  static bool Invalid() {
    errno = EINVAL;
    return false;
  }
  int fd_ = -1;
  std::vector<char> buf_;
  std::uint64_t base_ = 0;  // file offset of buf_[0]
  std::uint64_t pos_ = 0;   // where the next write goes
  std::uint64_t end_ = 0;   // the file's size, counting what is gathered
};

// libzip's view of the archive: it reads the existing one (if any) and writes the new one
// into our temporary file, whose commit only finishes the file: the engine checks it and
// renames it into place.
class ArchiveSide {
 public:
  ArchiveSide(int readFd, std::uint64_t readSize, std::string writePath)
      : readFd_(readFd), size_(readSize), writePath_(std::move(writePath)) {
    zip_error_init(&error_);
  }
  ~ArchiveSide() {
    if (writeFd_ >= 0) ::close(writeFd_);
    zip_error_fini(&error_);
  }
  ArchiveSide(const ArchiveSide&) = delete;
  ArchiveSide& operator=(const ArchiveSide&) = delete;

  static zip_int64_t Call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveSide*>(self)->Handle(data, len, cmd);
  }
  bool Removed() const { return removed_; }
  bool Committed() const { return committed_; }
  const std::string& WriteError() const { return writeError_; }

 private:
  zip_int64_t Fail(int zipError, int sysError) {
    zip_error_set(&error_, zipError, sysError);
    if (zipError == ZIP_ER_WRITE && writeError_.empty()) {
      writeError_ = std::string("cannot write the new archive: ") + std::strerror(sysError);
    }
    return -1;
  }

  zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE |
               zip_source_make_command_bitmap(ZIP_SOURCE_ACCEPT_EMPTY, -1);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;
      case ZIP_SOURCE_OPEN:
        pos_ = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        if (readFd_ < 0 || pos_ >= size_) return 0;
        const ssize_t n = ::pread(readFd_, data, static_cast<std::size_t>(std::min<zip_uint64_t>(len, size_ - pos_)),
                                  static_cast<off_t>(pos_));
        if (n < 0) return Fail(ZIP_ER_READ, errno);
        pos_ += static_cast<std::uint64_t>(n);
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(pos_, size_, data, len, &error_);
        if (at < 0) return -1;
        pos_ = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(pos_);
      case ZIP_SOURCE_BEGIN_WRITE:
        writeFd_ = ::open(writePath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (writeFd_ < 0) return Fail(ZIP_ER_OPEN, errno);
        out_.Reset(writeFd_);
        return 0;
      case ZIP_SOURCE_WRITE:
        if (!out_.Write(static_cast<const char*>(data), static_cast<std::size_t>(len))) {
          return Fail(ZIP_ER_WRITE, errno);
        }
        return static_cast<zip_int64_t>(len);
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
        if (!args) return -1;
        if (!out_.Seek(args->offset, args->whence)) return Fail(ZIP_ER_SEEK, errno);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(out_.Tell());
      case ZIP_SOURCE_COMMIT_WRITE: {
        const int fd = writeFd_;
        writeFd_ = -1;
        const bool flushed = out_.Flush();
        const int flushError = errno;
        if (::close(fd) != 0 || !flushed) return Fail(ZIP_ER_WRITE, flushed ? errno : flushError);
        committed_ = true;
        return 0;
      }
      case ZIP_SOURCE_ROLLBACK_WRITE:
        if (writeFd_ >= 0) ::close(writeFd_);
        writeFd_ = -1;
        return 0;
      case ZIP_SOURCE_REMOVE:
        // Every member is gone: the engine still writes the (empty) archive in place.
        removed_ = true;
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        return 0;
      default:
        return Fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  int readFd_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::string writePath_;
  int writeFd_ = -1;
  BufferedFile out_;
  bool removed_ = false;
  bool committed_ = false;
  std::string writeError_;
  zip_error_t error_;
};

// The files of the new members as libzip reads them when it writes each one: opened only
// then, so that the owner window hears of each member as it is packed and can stop the
// work. libzip reads one member at a time, so the open file, the deflated data taken ahead
// and the progress are kept once here; each member has only a small slot (there may be
// hundreds of thousands of them).
class FileSides {
 public:
  FileSides(const PackSourceList& sources, PackContext& context)
      : sources_(sources), context_(context) {
    zip_error_init(&error_);
    // Slots never move once libzip holds their address.
    slots_.reserve(sources.size());
  }
  ~FileSides() {
    if (fd_ >= 0) ::close(fd_);
    zip_error_fini(&error_);
  }
  FileSides(const FileSides&) = delete;
  FileSides& operator=(const FileSides&) = delete;

  /// A libzip source for sources[source] (null when libzip refuses; see ZipError).
  zip_source_t* Create(zip_t* za, std::size_t source) {
    slots_.push_back(Slot{this, static_cast<std::uint32_t>(source), 0, kNoTicket, false});
    zip_source_t* data = zip_source_function(za, &FileSides::Call, &slots_.back());
    if (!data) slots_.pop_back();
    return data;
  }
  /// The member index libzip gave the source made last.
  void SetIndex(zip_uint64_t index) { slots_.back().index = static_cast<std::uint32_t>(index); }
  /// Starts deflating the small files ahead at `level` (1-9) on `threads` workers, in the
  /// order libzip writes them.
  void DeflateAhead(int level, unsigned threads) {
    std::vector<Slot*> ahead;
    for (Slot& slot : slots_) {
      const std::uint64_t size = sources_.Size(slot.source);
      if (size > 0 && size <= ZipCompressor::kLargest) ahead.push_back(&slot);
    }
    if (ahead.empty()) return;
    std::sort(ahead.begin(), ahead.end(),
              [](const Slot* a, const Slot* b) { return a->index < b->index; });
    aheadSources_.reserve(ahead.size());
    for (Slot* slot : ahead) {
      slot->ticket = static_cast<std::uint32_t>(aheadSources_.size());
      aheadSources_.push_back(slot->source);
    }
    compressor_ = std::make_unique<ZipCompressor>(
        level, threads, aheadSources_.size(), [this](std::size_t ticket) {
          const std::uint32_t source = aheadSources_[ticket];
          return ZipCompressor::File{sources_.Path(source), sources_.Size(source)};
        });
  }
  /// Why reading a file failed first ("cannot read ..." or "stopped"); empty when none did.
  const std::string& Failure() const { return failure_; }

 private:
  static constexpr std::uint32_t kNoTicket = UINT32_MAX;
  struct Slot {
    FileSides* owner;
    std::uint32_t source;  // index in sources_
    std::uint32_t index;   // member index in the archive
    std::uint32_t ticket;  // of its deflated data, or kNoTicket
    bool released;         // its deflated data is written and dropped
  };

  static zip_int64_t Call(void* slot, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    Slot& s = *static_cast<Slot*>(slot);
    return s.owner->Handle(s, data, len, cmd);
  }

  zip_int64_t Fail(int zipError, int sysError, const std::string& why) {
    zip_error_set(&error_, zipError, sysError);
    if (failure_.empty()) failure_ = why;
    return -1;
  }

  zip_int64_t Handle(Slot& slot, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      case ZIP_SOURCE_OPEN:
        if (!context_.Begin(Describe(slot))) return Fail(ZIP_ER_CANCELLED, 0, "stopped");
        done_ = 0;
        if (slot.ticket != kNoTicket) {
          if (slot.released) return Fail(ZIP_ER_INTERNAL, 0, ReadTwice(slot));
          if (!TakeAhead(slot)) return -1;
          at_ = 0;
          return 0;
        }
        fd_ = ::open(sources_.Path(slot.source).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return Fail(ZIP_ER_OPEN, errno, CannotRead(slot, errno));
        next_ = kProgressStep;
        return 0;
      case ZIP_SOURCE_READ: {
        if (slot.ticket != kNoTicket) {
          // Deflated data: what libzip counts, and reports, is the file's bytes.
          const std::size_t n = std::min<std::size_t>(len, ahead_.data.size() - at_);
          std::memcpy(data, ahead_.data.data() + at_, n);
          at_ += n;
          done_ = at_ == ahead_.data.size() ? ahead_.size : done_;
          return static_cast<zip_int64_t>(n);
        }
        const ssize_t n = ::read(fd_, data, static_cast<std::size_t>(len));
        if (n < 0) return Fail(ZIP_ER_READ, errno, CannotRead(slot, errno));
        done_ += static_cast<std::uint64_t>(n);
        if (done_ >= next_) {
          if (!context_.Progress(Describe(slot), done_)) return Fail(ZIP_ER_CANCELLED, 0, "stopped");
          next_ = done_ + kProgressStep;
        }
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        context_.End(Describe(slot), done_);
        // Its deflated data is written: thousands of small members must not all stay here.
        if (aheadSlot_ == &slot) {
          std::string().swap(ahead_.data);
          slot.released = true;
        }
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->mtime = sources_.Mtime(slot.source);
        st->valid |= ZIP_STAT_MTIME;
        if (slot.ticket != kNoTicket) {
          // libzip writes data it is told is deflated as it is, with this size and CRC.
          if (!TakeAhead(slot)) return -1;
          st->comp_method = ZIP_CM_DEFLATE;
          st->size = ahead_.size;
          st->crc = ahead_.crc;
          st->valid |= ZIP_STAT_COMP_METHOD | ZIP_STAT_SIZE | ZIP_STAT_CRC;
        }
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        return 0;
      default:
        return Fail(ZIP_ER_OPNOTSUPP, 0, "internal error");
    }
  }

  // The member as the owner window hears of it (made when needed: there may be many).
  Item Describe(const Slot& slot) const {
    Item item;
    item.name = sources_.Name(slot.source);
    item.size = sources_.Size(slot.source);
    item.mtime = sources_.Mtime(slot.source);
    item.index = slot.index;
    return item;
  }

  // (`error` is taken before anything else may change errno.)
  std::string CannotRead(const Slot& slot, int error) const {
    return "cannot read " + sources_.Path(slot.source) + ": " + std::strerror(error);
  }
  std::string ReadTwice(const Slot& slot) const {
    return "internal error: " + std::string(sources_.Name(slot.source)) + " read twice";
  }

  // The result of the compressor for `slot`, taken when libzip first asks for it (libzip
  // writes members in order, so results are taken in the order of their tickets).
  bool TakeAhead(Slot& slot) {
    if (aheadSlot_ != &slot) {
      if (slot.released) {
        Fail(ZIP_ER_INTERNAL, 0, ReadTwice(slot));
        return false;
      }
      ahead_ = compressor_->Take(slot.ticket);
      aheadSlot_ = &slot;
    }
    if (ahead_.error.empty()) return true;
    Fail(ZIP_ER_READ, 0, ahead_.error);
    return false;
  }

  const PackSourceList& sources_;
  PackContext& context_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> aheadSources_;  // the source of each compressor ticket
  ZipCompressor::Result ahead_;  // the deflated data of aheadSlot_
  const Slot* aheadSlot_ = nullptr;
  std::size_t at_ = 0;
  int fd_ = -1;
  std::uint64_t done_ = 0;
  std::uint64_t next_ = 0;
  std::string failure_;
  zip_error_t error_;
  // Last, so that its workers stop before what they read goes.
  std::unique_ptr<ZipCompressor> compressor_;
};

// A member's name as our readers decode it: UTF-8 when flagged (libzip then gives the same
// bytes either way), else the engine's rule for unflagged names.
std::string MemberName(zip_t* za, zip_uint64_t i, NameDecoder& names) {
  const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
  const char* strict = zip_get_name(za, i, ZIP_FL_ENC_STRICT);
  if (!raw) return {};
  if (strict && std::strcmp(raw, strict) == 0) return CleanDecodedName(raw);
  return names.Decode(raw);
}

// Whether `fd` is a whole ZIP archive of `members` members, read back by its directory: the
// end records end the file, the directory lies where they say, and each entry's local
// header is there, in order, with the entry's name, method and CRC (where the header holds
// it), its data before the next member and the directory. Local headers are read in large
// pieces, so that many small members cost few reads.
bool SoundZip(int fd, std::uint64_t members, std::string& why) {
  constexpr std::size_t kLocalSize = 30;
  constexpr std::uint32_t kLocalSig = 0x04034b50;
  constexpr std::size_t kPiece = 256 << 10;
  ZipDirectory d;
  if (!FindZipDirectory(fd, d, why, true)) return false;
  if (d.entries != members) {
    why = std::to_string(d.entries) + " members instead of " + std::to_string(members);
    return false;
  }
  if (d.offset != d.At()) {
    why = "the directory is not where the end record says";
    return false;
  }
  std::vector<unsigned char> piece;
  std::uint64_t pieceAt = 0;
  std::uint64_t reached = 0;  // the end of the last member's data
  std::uint64_t n = 0;
  const auto bad = [&](const char* what) {
    why = "member " + std::to_string(n + 1) + ": " + what;
    return false;
  };
  return ForEachZipEntry(
      fd, d,
      [&](std::vector<unsigned char>& entry) {
        std::uint64_t local = 0, compressed = 0;
        if (!ZipEntryRange(entry, local, compressed)) return bad("damaged directory entry");
        const std::size_t nameSize = ZipGet16(&entry[28]);
        const std::size_t need = kLocalSize + nameSize;
        if (local < reached || local + need > d.At()) return bad("local header out of place");
        if (local < pieceAt || local + need > pieceAt + piece.size()) {
          pieceAt = local;
          piece.resize(static_cast<std::size_t>(std::max<std::uint64_t>(need, std::min<std::uint64_t>(kPiece, d.At() - local))));
          if (!ReadAt(fd, piece.data(), piece.size(), local)) return bad("cannot read its local header");
        }
        const unsigned char* h = piece.data() + (local - pieceAt);
        const bool described = ZipGet16(h + 6) & 8;  // CRC and sizes follow the data
        if (ZipGet32(h) != kLocalSig || ZipGet16(h + 26) != nameSize ||
            std::memcmp(h + kLocalSize, &entry[kZipCentralSize], nameSize) != 0 ||
            ZipGet16(h + 8) != ZipGet16(&entry[10]) ||
            (!described && ZipGet32(h + 14) != ZipGet32(&entry[16]))) {
          return bad("local header differs from the directory");
        }
        reached = local + need + ZipGet16(h + 28) + compressed;
        if (reached > d.At()) return bad("data runs into the directory");
        ++n;
        return true;
      },
      why);
}

// A source is newer than a member when its time is later by more than the two seconds
// that a DOS time may round away.
bool Newer(std::int64_t source, std::int64_t member) { return source > member + 1; }

class ZipWriter : public Writer {
 public:
  WriteResult Write(const PackJob& job, const std::string& tempPath) override;
  bool Check(const std::string& tempPath, std::uint64_t members, std::string& why) override;

 private:
  bool SetMeta(zip_t* za, zip_uint64_t index, const PackSource& s, bool directory);
  static int Level(const Request& req);  // 0: stored
  static bool KeepProgram(int archive, std::uint64_t prefix, const std::string& tempPath,
                          std::string& error);
  static void Compression(zip_t* za, zip_uint64_t index, const Request& req, std::uint64_t size);
};

std::string ZipError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

bool ZipWriter::SetMeta(zip_t* za, zip_uint64_t index, const PackSource& s, bool directory) {
  const zip_uint32_t type = directory ? S_IFDIR : S_IFREG;
  zip_uint32_t attributes = (type | (s.mode & 07777)) << 16;
  if (directory) attributes |= kDosDirectory;
  // The extended timestamp: flags (modification time present) and the time, UTC to the
  // second, in both headers; the DOS time beside it is local time rounded to two seconds.
  const std::uint32_t t = static_cast<std::uint32_t>(s.mtime);
  const zip_uint8_t stamp[5] = {1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                                static_cast<zip_uint8_t>(t >> 16),
                                static_cast<zip_uint8_t>(t >> 24)};
  // libzip turns the time into a DOS time as ToDosTime does (localtime_r, once per member)
  // wherever the DOS years hold it; its zip_file_set_dostime goes through mktime, which looks
  // at /etc/localtime again on every call. Outside them ToDosTime's bounds hold.
  const bool dosYears = s.mtime >= kDosFirst && s.mtime <= kDosLast;
  const std::uint32_t dos = dosYears ? 0 : lha::ToDosTime(s.mtime);
  // A replaced member keeps its old extra fields: its old timestamp goes, not to be doubled.
  const zip_flags_t both = ZIP_FL_LOCAL | ZIP_FL_CENTRAL;
  if (zip_file_extra_fields_count_by_id(za, index, kExtendedTime, both) > 0 &&
      zip_file_extra_field_delete_by_id(za, index, kExtendedTime, ZIP_EXTRA_FIELD_ALL, both) != 0) {
    return false;
  }
  return zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, attributes) == 0 &&
         (dosYears ? zip_file_set_mtime(za, index, static_cast<time_t>(s.mtime), 0)
                   : zip_file_set_dostime(za, index, dos & 0xFFFF, dos >> 16, 0)) == 0 &&
         zip_file_extra_field_set(za, index, kExtendedTime, ZIP_EXTRA_FIELD_NEW, stamp,
                                  sizeof stamp, ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

int ZipWriter::Level(const Request& req) {
  if (req.pack.method == "store") return 0;
  return req.pack.level < 0 ? kDefaultLevel : std::min(req.pack.level, 9);
}

void ZipWriter::Compression(zip_t* za, zip_uint64_t index, const Request& req,
                            std::uint64_t size) {
  const int level = Level(req);
  // An empty file is stored, as zip does: deflate would only add its end mark, and setting
  // up a deflate stream per empty file was most of the time spent on many of them.
  if (level == 0 || size == 0) {
    zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
  } else {
    zip_set_file_compression(za, index, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  }
}

WriteResult ZipWriter::Write(const PackJob& job, const std::string& tempPath) {
  const Request& req = job.request;
  WriteResult result;
  int readFd = -1;
  std::uint64_t readSize = 0;
  if (job.keepExisting) {
    readFd = ::open(req.archive.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (readFd < 0 || ::fstat(readFd, &st) != 0) {
      result.code = kErrOpen;
      result.error = "cannot read " + req.archive + ": " + std::strerror(errno);
      if (readFd >= 0) ::close(readFd);
      return result;
    }
    readSize = static_cast<std::uint64_t>(st.st_size);
  }
  // A self-extractor's program in front of the archive (0 when there is none).
  std::uint64_t prefix = 0;
  std::string ignored;
  if (readFd >= 0 && !ZipPrefix(readFd, prefix, ignored)) prefix = 0;
  struct CloseFd {
    int fd;
    ~CloseFd() {
      if (fd >= 0) ::close(fd);
    }
  } closeRead{readFd};

  ArchiveSide side(readFd, readSize, tempPath);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(&ArchiveSide::Call, &side, &error);
  zip_t* za = src ? zip_open_from_source(src, job.keepExisting ? 0 : ZIP_CREATE | ZIP_TRUNCATE,
                                         &error)
                  : nullptr;
  if (!za) {
    if (src) zip_source_free(src);
    result.code = job.keepExisting ? kErrFormat : kErrInternal;
    result.error = "cannot read " + req.archive + " as a ZIP archive: " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return result;
  }
  zip_error_fini(&error);

  // Members of the existing archive by their decoded names.
  NameDecoder names;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  std::unordered_map<std::string, zip_uint64_t> members;
  std::vector<std::string> memberNames(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    memberNames[static_cast<std::size_t>(i)] = MemberName(za, static_cast<zip_uint64_t>(i), names);
    std::string key = memberNames[static_cast<std::size_t>(i)];
    if (!key.empty() && key.back() == '/') key.pop_back();
    members.emplace(std::move(key), static_cast<zip_uint64_t>(i));
  }

  FileSides files(job.sources, job.context);
  auto fail = [&](int code, std::string why) {
    zip_discard(za);
    result.code = code;
    result.error = std::move(why);
    return result;
  };

  if (req.command == Command::Delete) {
    // Naming no member removes none (not all).
    const Selector selector(req.select);
    for (zip_int64_t i = 0; !req.select.patterns.empty() && i < count; ++i) {
      if (selector.Selects(memberNames[static_cast<std::size_t>(i)])) {
        if (zip_delete(za, static_cast<zip_uint64_t>(i)) != 0) return fail(kErrInternal, ZipError(za));
        job.context.Line("removed: " + memberNames[static_cast<std::size_t>(i)]);
        ++result.removed;
      }
    }
    result.members = static_cast<std::uint64_t>(count) - result.removed;
  } else {
    const PackMode mode = job.keepExisting ? req.pack.mode : PackMode::Create;
    result.members = static_cast<std::uint64_t>(std::max<zip_int64_t>(count, 0));
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
      const PackSource s = job.sources[i];
      auto it = members.find(s.name);
      const bool present = it != members.end();
      if (present) {
        zip_stat_t st;
        zip_stat_init(&st);
        const bool newer = zip_stat_index(za, it->second, 0, &st) != 0 ||
                           !(st.valid & ZIP_STAT_MTIME) || Newer(s.mtime, st.mtime);
        if ((mode == PackMode::Update || mode == PackMode::Freshen) && !newer) continue;
      } else if (mode == PackMode::Freshen) {
        continue;
      }
      const bool directory = s.kind == EntryKind::Directory;
      if (present && directory) continue;  // a folder entry has nothing to replace
      zip_int64_t index;
      if (directory) {
        index = zip_dir_add(za, s.name.c_str(), ZIP_FL_ENC_GUESS);
      } else {
        zip_source_t* data = files.Create(za, i);
        if (!data) return fail(kErrInternal, ZipError(za));
        if (present) {
          index = static_cast<zip_int64_t>(it->second);
          if (zip_file_replace(za, it->second, data, 0) != 0) {
            zip_source_free(data);
            return fail(kErrInternal, ZipError(za));
          }
        } else {
          index = zip_file_add(za, s.name.c_str(), data, ZIP_FL_ENC_GUESS);
          if (index < 0) zip_source_free(data);
        }
        if (index >= 0) files.SetIndex(static_cast<zip_uint64_t>(index));
      }
      if (index < 0) return fail(kErrInternal, s.name + ": " + ZipError(za));
      if (!SetMeta(za, static_cast<zip_uint64_t>(index), s, directory)) {
        return fail(kErrInternal, s.name + ": " + ZipError(za));
      }
      if (!directory) Compression(za, static_cast<zip_uint64_t>(index), req, s.size);
      if (!present) ++result.members;
      ++result.written;
    }
  }
  if (req.pack.archiveTimeFromNewest) {
    // The members kept (unchanged ones; the new ones' times are their sources').
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
          (st.valid & ZIP_STAT_MTIME)) {
        result.newestMtime = std::max<std::int64_t>(result.newestMtime, st.mtime);
      }
    }
    for (const PackSource& s : job.sources) {
      result.newestMtime = std::max(result.newestMtime, s.mtime);
    }
  }

  // Small files are deflated ahead on every core.
  if (Level(req) > 0) files.DeflateAhead(Level(req), AvailableCores());
  if (zip_close(za) != 0) {
    const std::string why = files.Failure().empty() ? ZipError(za) : files.Failure();
    const bool source = why.rfind("cannot read", 0) == 0;
    const bool write = !side.WriteError().empty();
    return fail(source ? kErrSource : write ? kErrWrite : kErrInternal,
                write ? side.WriteError() : why);
  }
  if (side.Removed() && !side.Committed()) {
    // No member is left: an empty archive, the end-of-directory record alone.
    static const unsigned char kEmpty[22] = {'P', 'K', 5, 6};
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    const bool ok = fd >= 0 && ::write(fd, kEmpty, sizeof kEmpty) == sizeof kEmpty;
    if (fd >= 0 && ::close(fd) != 0) result.code = kErrWrite;
    if (!ok || result.code != kOk) {
      result.code = kErrWrite;
      result.error = std::string("cannot write the new archive: ") + std::strerror(errno);
    }
  }
  // libzip writes the archive alone: a self-extractor's program goes back in front of it.
  if (result.code == kOk && prefix > 0 && !req.pack.stripSfx &&
      !KeepProgram(readFd, prefix, tempPath, result.error)) {
    result.code = kErrWrite;
  }
  return result;
}

bool ZipWriter::KeepProgram(int archive, std::uint64_t prefix, const std::string& tempPath,
                            std::string& error) {
  std::string joined = tempPath + ".XXXXXX";
  const int fd = ::mkostemp(joined.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot write the new archive: ") + std::strerror(errno);
    return false;
  }
  const int zip = ::open(tempPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  bool ok = zip >= 0 && CopyBytes(archive, fd, 0, prefix) && CopyBytes(zip, fd, 0, UINT64_MAX);
  if (!ok) error = std::string("cannot write the new archive: ") + std::strerror(errno);
  // The program and the new archive, with offsets that count from the program's start.
  ok = ok && ::ftruncate(zip, 0) == 0 && ::lseek(zip, 0, SEEK_SET) == 0 && RebaseZip(fd, zip, error);
  if (zip >= 0 && ::close(zip) != 0 && ok) {
    ok = false;
    error = std::string("cannot write the new archive: ") + std::strerror(errno);
  }
  ::close(fd);
  ::unlink(joined.c_str());
  return ok;
}

bool ZipWriter::Check(const std::string& tempPath, std::uint64_t members, std::string& why) {
  const int fd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const bool sound = SoundZip(fd, members, why);
  ::close(fd);
  return sound;
}

}  // namespace

std::unique_ptr<Writer> MakeZipWriter() { return std::make_unique<ZipWriter>(); }

}  // namespace engine
