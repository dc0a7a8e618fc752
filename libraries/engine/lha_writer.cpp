/*
 * Writes an LHA archive to a temporary path, either from scratch or by walking an existing archive
 * member by member. Kept members are copied as their raw header and packed bytes. A member whose
 * name matches a source is replaced in place by a freshly packed member, and sources still
 * unmatched are appended after the walk, followed by a single zero byte. Each new file gets a
 * provisional header, then its packed data, and then the header is rewritten in place with the
 * sizes and CRC, so that header's length must not change. Check rereads the result, counts its
 * members and decodes the ones whose header offsets added_ recorded.
 */
#include "lha_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lha_crc16.h"
#include "lha_decoder.h"
#include "lha_encoder.h"
#include "lha_header_writer.h"
#include "lha_names.h"
#include "lha_reader.h"
#include "selection.h"
#include "probe.h"

namespace engine {

namespace {

constexpr std::uint64_t kProgressStep = 1 << 20;
constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::uint64_t k32Bits = 0xFFFFFFFFu;
constexpr std::uint16_t kDosArchive = 0x20, kDosDirectory = 0x10, kDosReadOnly = 0x01;

// A file written through one buffer at a tracked position; headers are patched in place.
class OutFile {
 public:
  // Bytes collect in buf_ up to kSize and go out with pwrite at flushed_, the file offset of
  // buf_'s first byte. Position is therefore flushed_ plus whatever is still buffered.
  explicit OutFile(int fd) : fd_(fd) { buf_.reserve(kSize); }

  bool Write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
      const std::size_t take = std::min(n, kSize - buf_.size());
      buf_.insert(buf_.end(), p, p + take);
      p += take;
      n -= take;
      // A full buffer flushes at once, so a large write goes out in 1 MiB pieces.
      if (buf_.size() == kSize && !Flush()) return false;
    }
    return true;
  }
  bool Write(const std::string& s) { return Write(s.data(), s.size()); }
  bool Flush() {
    if (!PWriteAll(buf_.data(), buf_.size(), flushed_)) return false;
    flushed_ += buf_.size();
    buf_.clear();
    return true;
  }
  std::uint64_t Position() const { return flushed_ + buf_.size(); }
  // Overwrites bytes already written at `at`.
  bool Patch(std::uint64_t at, const std::string& bytes) {
    // Flushing first puts the bytes being overwritten into the file. If they stayed in buf_, a
    // later flush would write them back over the patch.
    return Flush() && PWriteAll(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at);
  }
  // Drops everything from `at` on.
  bool TruncateTo(std::uint64_t at) {
    // Buffered bytes are flushed before truncating so that those past at are cut too. Setting
    // flushed_ to at makes the next write land exactly there.
    if (!Flush() || ::ftruncate(fd_, static_cast<off_t>(at)) != 0) {
      err_ = errno;
      return false;
    }
    flushed_ = at;
    return true;
  }
  int Errno() const { return err_; }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  bool PWriteAll(const std::uint8_t* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
      const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // A pwrite that writes nothing without an error is reported as a full disk.
        err_ = put < 0 ? errno : ENOSPC;
        return false;
      }
      p += put;
      n -= static_cast<std::size_t>(put);
      at += static_cast<std::uint64_t>(put);
    }
    return true;
  }

  int fd_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t flushed_ = 0;
  int err_ = 0;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The source must be more than one second later: source 102 against member 100 counts as newer,
// but 101 does not.
bool Newer(std::int64_t source, std::int64_t member) { return source > member + 1; }

// An empty method means the default, -lh5-. A null result means stored data; other unknown names
// also give null, but Write rejects them up front unless they are -lh0-.
const lha::StaticFormat* FormatOf(const std::string& method) {
  if (method.empty() || method == "-lh5-") return &lha::kLh5;
  if (method == "-lh6-") return &lha::kLh6;
  if (method == "-lh7-") return &lha::kLh7;
  return nullptr;  // -lh0-
}

class LhaWriter : public Writer {
 public:
  WriteResult Write(const PackJob& job, const std::string& tempPath) override;
  bool Check(const std::string& tempPath, std::uint64_t members, std::string& why) override;

 private:
  // One new member from `s` at the end of `out`; false with result_ set on failure.
  bool Add(const PackSource& s, PackContext& context);
  bool AddFile(const PackSource& s, lha::HeaderFields& f, PackContext& context, Item& item);
  bool Fail(int code, std::string why) {
    result_.code = code;
    result_.error = std::move(why);
    return false;
  }
  bool WriteFailed() {
    return Fail(kErrWrite, std::string("cannot write the new archive: ") + std::strerror(out_->Errno()));
  }

  const Request* request_ = nullptr;
  OutFile* out_ = nullptr;
  NameDecoder names_;
  Cp932Encoder cp932_;
  WriteResult result_;
  std::vector<std::uint64_t> added_;  // offsets of the headers of members written here
};

bool LhaWriter::Add(const PackSource& s, PackContext& context) {
  Item item;
  item.name = s.name;
  // Folders carry no data, so their size is 0 whatever the source says.
  item.size = s.kind == EntryKind::Directory ? 0 : s.size;
  item.mtime = s.mtime;
  item.mode = s.mode;
  item.isDirectory = s.kind == EntryKind::Directory;
  if (s.kind == EntryKind::Symlink) {
    // The symlink is skipped before Begin, so it gets no progress events and no header, and the
    // call still succeeds.
    context.Line("skipped (a symbolic link, which LHA archives do not keep): " + s.name);
    return true;
  }
  const LhaStoredName stored = LhaStoredNameOf(s.name, cp932_);
  lha::HeaderFields f;
  f.level = 2;
  f.os = 'U';
  f.mtime = s.mtime;
  f.rawName = stored.bytes;
  f.unicodeName = stored.utf16;
  // A missing owner-write bit means DOS read-only: mode 0444 gives 0x21 and 0644 gives 0x20.
  f.dosAttributes = static_cast<std::uint16_t>(kDosArchive | ((s.mode & 0200) ? 0 : kDosReadOnly));
  if (!context.Begin(item)) return Fail(kErrAborted, "stopped");
  // Records where this member's header starts, so that Check can find it and decode it.
  added_.push_back(out_->Position());
  if (s.kind == EntryKind::Directory) {
    f.method = "-lhd-";
    // Folder names are stored with a trailing slash in both forms; the readers here strip it
    // again.
    f.rawName += '/';
    f.unicodeName += u'/';
    f.dosAttributes = kDosDirectory;
    f.unixMode = static_cast<int>(040000 | (s.mode & 07777));
    const std::string header = lha::WriteHeader(f);
    // An empty header means the name does not fit.
    if (header.empty()) return Fail(kErrSource, "the name is too long for an LHA header: " + s.name);
    if (!out_->Write(header)) return WriteFailed();
  } else if (!AddFile(s, f, context, item)) {
    return false;
  }
  context.End(item, item.size);
  ++result_.written;
  result_.newestMtime = std::max(result_.newestMtime, s.mtime);
  return true;
}

bool LhaWriter::AddFile(const PackSource& s, lha::HeaderFields& f, PackContext& context, Item& item) {
  Fd in{::open(s.path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
    return Fail(kErrSource, "cannot read " + s.path + ": " + std::strerror(errno));
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const lha::StaticFormat* format = FormatOf(request_->pack.method);
  // This is the method that was asked for. It may still become -lh0- below, and the final header
  // must keep this header's length, which is checked before patching.
  f.method = format == &lha::kLh6 ? "-lh6-" : format == &lha::kLh7 ? "-lh7-" : format ? "-lh5-" : "-lh0-";
  f.unixMode = static_cast<int>(0100000 | (s.mode & 07777));
  // A file larger than 2^31-1 bytes gets the large layout from the start, so sizes can pass 4 GiB
  // without the header's length changing. The check near the end rejects a smaller file that
  // crossed 4 GiB while it was being read.
  f.large = size > k32Bits / 2;  // room to grow, and the packed size may exceed the original
  const std::uint64_t headerAt = out_->Position();
  // Written now, before the sizes and the CRC are known, so that the packed data can stream right
  // behind it.
  std::string header = lha::WriteHeader(f);
  if (header.empty()) return Fail(kErrSource, "the name is too long for an LHA header: " + s.name);
  if (!out_->Write(header)) return WriteFailed();
  const std::uint64_t dataAt = out_->Position();

  // Reads the whole file from its start, handing each piece to `take`.
  std::vector<std::uint8_t> chunk(kReadChunk);
  std::uint64_t read = 0;
  std::uint16_t crc = 0;
  // readAll starts again at offset 0 and resets read and crc, so a second, stored pass recomputes
  // both from the file's current bytes.
  auto readAll = [&](const auto& take) {
    read = 0;
    crc = 0;
    std::uint64_t next = kProgressStep;
    for (;;) {
      // pread at an absolute offset lets a second pass start over without seeking.
      const ssize_t n = ::pread(in.fd, chunk.data(), chunk.size(), static_cast<off_t>(read));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(kErrSource, "cannot read " + s.path + ": " + std::strerror(errno));
      if (n == 0) return true;
      crc = lha::Crc16(chunk.data(), static_cast<std::size_t>(n), crc);
      read += static_cast<std::uint64_t>(n);
      if (!take(chunk.data(), static_cast<std::size_t>(n))) return false;
      // With 1 MiB chunks, progress fires after about each MiB read (1 MiB, 2 MiB and so on). A
      // false from Progress aborts the pack.
      if (read >= next) {
        if (!context.Progress(item, read)) return Fail(kErrAborted, "stopped");
        next = read + kProgressStep;
      }
    }
  };

  bool stored = format == nullptr;
  if (!stored) {
    bool sinkOk = true;
    lha::Encoder encoder(*format, [&](const std::uint8_t* p, std::size_t n) {
      sinkOk = out_->Write(p, n);
      return sinkOk;
    });
    // Packing that does not shrink the file stops early: the file is stored instead.
    std::uint64_t packedBound = 0;
    bool grew = false;
    const bool ok = readAll([&](const std::uint8_t* p, std::size_t n) {
      // A failed encoder write counts as a packing failure, unless the sink's own disk write
      // failed, in which case the disk error is reported.
      if (!encoder.Write(p, n)) return sinkOk ? Fail(kErrInternal, "packing failed") : WriteFailed();
      packedBound = encoder.PackedSize();
      // After the first MiB, packed output at least as large as the input read so far ends the
      // pass. For example, with 2 MiB read and 2.1 MiB packed, grew is set and take returns false
      // without setting an error.
      if (read > (1 << 20) && packedBound >= read) {
        grew = true;
        return false;
      }
      return true;
    });
    // A false from readAll while grew is unset means result_ already holds the failure.
    if (!ok && !grew) return false;
    if (!grew && !encoder.Finish()) return sinkOk ? Fail(kErrInternal, "packing failed") : WriteFailed();
    f.packedSize = encoder.PackedSize();
    // Data that finished packing but did not shrink is stored as well: 1000 bytes that pack to
    // 1000 become -lh0-.
    stored = grew || f.packedSize >= read;
  }
  if (stored) {
    // Cuts away the packed bytes already written but leaves the header, and the file is then read
    // again raw.
    if (!out_->TruncateTo(dataAt)) return WriteFailed();
    f.method = "-lh0-";
    // WriteFailed returns false, so a failed write ends the pass with its error recorded.
    if (!readAll([&](const std::uint8_t* p, std::size_t n) { return out_->Write(p, n) || WriteFailed(); })) {
      return false;
    }
    f.packedSize = read;
  }
  f.originalSize = read;
  f.crc = crc;
  item.size = read;
  // Sizes past 32 bits need the large layout chosen before the header was written, because
  // switching to it now would change the header's length.
  if ((read > k32Bits || f.packedSize > k32Bits) && !f.large) {
    return Fail(kErrSource, s.path + " grew past 4 GB while it was packed");
  }
  const std::string final = lha::WriteHeader(f);
  // Patching in place needs an equal length; a different one would overwrite packed data or leave
  // a gap before it.
  if (final.size() != header.size()) return Fail(kErrInternal, "header size changed");
  if (!out_->Patch(headerAt, final)) return WriteFailed();
  return true;
}

WriteResult LhaWriter::Write(const PackJob& job, const std::string& tempPath) {
  const Request& req = job.request;
  request_ = &req;
  result_ = WriteResult{};
  // Unsupported methods fail before the temporary file is touched.
  if (!req.pack.method.empty() && req.pack.method != "-lh0-" && FormatOf(req.pack.method) == nullptr) {
    Fail(kErrNotSupported, "LHA method " + req.pack.method + " cannot be written");
    return result_;
  }
  // There is no O_CREAT, so the temporary file must already exist. O_TRUNC empties it, and
  // O_NOFOLLOW refuses a symbolic link at that path.
  Fd outFd{::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)};
  if (outFd.fd < 0) {
    Fail(kErrWrite, "cannot write " + tempPath + ": " + std::strerror(errno));
    return result_;
  }
  OutFile out(outFd.fd);
  out_ = &out;
  const bool deleting = req.command == Command::Delete;
  // With no existing archive to keep, the sources are written as under Create.
  const PackMode mode = job.keepExisting ? req.pack.mode : PackMode::Create;
  // Maps each source name to its index; when names repeat, emplace keeps the first.
  std::unordered_map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < job.sources.size(); ++i) byName.emplace(job.sources[i].name, i);
  std::vector<bool> done(job.sources.size(), false);

  if (job.keepExisting) {
    Fd in{::open(req.archive.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
      Fail(kErrOpen, "cannot read " + req.archive + ": " + std::strerror(errno));
      return result_;
    }
    // A self-extractor keeps its program in front of the archive.
    const Located where = Locate(req.archive);
    // Only an LHA result from Locate gives an offset; anything else counts as an archive starting
    // at byte 0.
    const std::uint64_t start = where.format == Format::Lha ? where.offset : 0;
    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(start));
    // A short read of the program fails the write instead of copying part of it.
    if (start > 0 && (::pread(in.fd, prefix.data(), prefix.size(), 0) != static_cast<ssize_t>(start) ||
                      !out.Write(prefix.data(), prefix.size()))) {
      Fail(kErrWrite, "cannot copy the self-extractor's program");
      return result_;
    }
    if (::lseek(in.fd, static_cast<off_t>(start), SEEK_SET) < 0) {
      Fail(kErrOpen, "cannot read " + req.archive);
      return result_;
    }
    lha::Reader reader(
        [&](void* buf, std::size_t len) -> std::size_t {
          for (;;) {
            const ssize_t n = ::read(in.fd, buf, len);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return 0;
          }
        },
        [&](std::uint64_t at) { return ::lseek(in.fd, static_cast<off_t>(start + at), SEEK_SET) >= 0; });
    // Under Delete, the request's patterns pick the members to drop.
    const Selector removed(req.select);
    for (;;) {
      lha::Header h;
      std::string error;
      const lha::Status st = reader.Next(h, error);
      if (st == lha::Status::End) break;
      if (st != lha::Status::Ok) {
        Fail(kErrFormat, "cannot read " + req.archive + " (" + error + ")");
        return result_;
      }
      std::string name = LhaMemberName(h, names_);
      while (name.size() > 1 && name.back() == '/') name.pop_back();
      if (deleting) {
        // An empty pattern list removes nothing.
        if (!req.select.patterns.empty() && removed.Selects(name)) {
          job.context.Line("removed: " + name);
          ++result_.removed;
          continue;
        }
      } else if (const auto it = byName.find(name); it != byName.end() && !done[it->second]) {
        const PackSource& s = job.sources[it->second];
        done[it->second] = true;
        // Folders are never replaced, only kept. A file is replaced whenever the mode is Add or
        // Create; under the other modes, it is replaced only when Newer finds the source more
        // recent.
        const bool replace = s.kind != EntryKind::Directory &&
                             (mode == PackMode::Add || mode == PackMode::Create || Newer(s.mtime, h.mtime));
        if (replace) {
          // The replacement goes where the old member stood, so the archive's order is kept.
          if (!Add(s, job.context)) return result_;
          ++result_.members;
          continue;
        }
      }
      // Kept members are copied as stored bytes, header then packed data, without being decoded.
      const std::vector<std::uint8_t>& raw = reader.RawHeader();
      if (!out.Write(raw.data(), raw.size())) {
        WriteFailed();
        return result_;
      }
      bool sinkOk = true;
      const lha::Status copied = reader.CopyData(
          [&](const std::uint8_t* p, std::size_t n) { return sinkOk = out.Write(p, n); }, error);
      if (copied != lha::Status::Ok) {
        if (!sinkOk) {
          WriteFailed();
        } else {
          Fail(kErrFormat, "cannot read " + req.archive + " (" + error + ")");
        }
        return result_;
      }
      ++result_.members;
      result_.newestMtime = std::max(result_.newestMtime, h.mtime);
    }
  }
  // Sources not matched above are appended, except under Delete and Freshen. Skipped symlinks are
  // not counted as members.
  if (!deleting && mode != PackMode::Freshen) {
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
      if (done[i]) continue;
      if (!Add(job.sources[i], job.context)) return result_;
      if (job.sources[i].kind != EntryKind::Symlink) ++result_.members;
    }
  }
  // A zero byte where the next header would begin closes the archive.
  const std::uint8_t end = 0;
  // The final flush pushes out whatever is still buffered; a failure leaves its code in result_.
  if (!out.Write(&end, 1) || !out.Flush()) WriteFailed();
  return result_;
}

bool LhaWriter::Check(const std::string& tempPath, std::uint64_t members, std::string& why) {
  // Every header must read; the members packed here must also decode to their CRC.
  Fd in{::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const Located where = Locate(tempPath);
  const std::uint64_t start = where.format == Format::Lha ? where.offset : 0;
  // pos is the read offset: each read is a pread at pos, and the seek callback only sets pos
  // relative to start.
  std::uint64_t pos = start;
  lha::Reader reader(
      [&](void* buf, std::size_t len) -> std::size_t {
        const ssize_t n = ::pread(in.fd, buf, len, static_cast<off_t>(pos));
        if (n <= 0) return 0;
        pos += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      },
      [&](std::uint64_t at) {
        pos = start + at;
        return true;
      });
  std::uint64_t count = 0;
  std::size_t next = 0;  // added_ is in file order
  for (;;) {
    lha::Header h;
    const lha::Status st = reader.Next(h, why);
    if (st == lha::Status::End) break;
    if (st != lha::Status::Ok) return false;
    ++count;
    const std::uint64_t at = start + reader.HeaderOffset();
    while (next < added_.size() && added_[next] < at) ++next;
    if (next < added_.size() && added_[next] == at) {
      // The decoded bytes are thrown away; only the status matters.
      const lha::Status d = reader.Extract([](const std::uint8_t*, std::size_t) { return true; }, why);
      if (d != lha::Status::Ok) return false;
    }
  }
  // members is the count the caller expects; a mismatch fails the check with both numbers.
  if (count != members) {
    why = std::to_string(count) + " members instead of " + std::to_string(members);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Writer> MakeLhaWriter() { return std::make_unique<LhaWriter>(); }

}  // namespace engine
