#include "tar_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cores.h"
#include "fd_io.h"
#include "parallel_gzip.h"
#include "utf8_locale.h"

namespace engine {

namespace {

constexpr std::uint64_t kProgressStep = 1 << 20;
constexpr std::size_t kBlock = 1 << 16;
constexpr int kGzipLevel = 6;  // gzip's own default

// Where libarchive's output goes: the file, or gzip on every core on its way there.
struct Output {
  int fd;
  std::unique_ptr<ParallelGzip> gzip;
  int err = 0;
  bool discard = false;  // the archive failed: what libarchive still flushes is dropped

  static la_ssize_t Write(struct archive*, void* self, const void* data, size_t size) {
    auto* o = static_cast<Output*>(self);
    if (o->discard) return static_cast<la_ssize_t>(size);
    const bool ok = o->gzip ? o->gzip->Write(data, size) : WriteAll(o->fd, data, size);
    if (!ok && o->err == 0) o->err = errno ? errno : EIO;
    return ok ? static_cast<la_ssize_t>(size) : -1;
  }
  static int Close(struct archive*, void* self) {
    auto* o = static_cast<Output*>(self);
    if (o->discard) return ARCHIVE_OK;
    if (o->gzip && !o->gzip->Finish()) {
      if (o->err == 0) o->err = errno ? errno : EIO;
      return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
  }
};

// Owns a libarchive handle.
struct Handle {
  struct archive* a;
  explicit Handle(struct archive* h) : a(h) {}
  ~Handle() {
    if (a) archive_write_free(a);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

struct Failure {
  int code;
  std::string why;
};

std::string ErrorOf(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

class TarWriter : public Writer {
 public:
  WriteResult Write(const PackJob& job, const std::string& tempPath) override;
  bool Check(const std::string& tempPath, std::uint64_t members, std::string& why) override;

 private:
  // Sets up `a` for the request's format and compression; false with the reason.
  static bool Configure(struct archive* a, const Request& req, std::string& why);
  // Writes one member; nothing on success.
  static bool Member(struct archive* a, const PackSource& s, const Item& item,
                     PackContext& context, std::vector<char>& buffer, Failure& failure);
};

bool TarWriter::Configure(struct archive* a, const Request& req, std::string& why) {
  const bool single = req.format == Format::Compressed;
  int rc = single ? archive_write_set_format_raw(a) : archive_write_set_format_pax_restricted(a);
  const std::string& method = req.pack.method;
  const char* filter = nullptr;
  if (method == "gzip") {
    // Compressed by us on every core (Output), not by libarchive's filter.
  } else if (method == "bzip2") {
    rc = rc == ARCHIVE_OK ? archive_write_add_filter_bzip2(a) : rc;
    filter = "bzip2";
  } else if (!method.empty() || single) {
    why = single ? "a single compressed file needs gzip or bzip2" : "unknown method " + method;
    return false;
  }
  if (rc == ARCHIVE_OK && filter && req.pack.level >= 1) {
    const std::string level = std::to_string(std::min(req.pack.level, 9));
    rc = archive_write_set_filter_option(a, filter, "compression-level", level.c_str());
  }
  if (rc != ARCHIVE_OK) {
    why = ErrorOf(a);
    return false;
  }
  return true;
}

bool TarWriter::Member(struct archive* a, const PackSource& s, const Item& item,
                       PackContext& context, std::vector<char>& buffer, Failure& failure) {
  struct archive_entry* e = archive_entry_new();
  archive_entry_copy_pathname(e, s.name.c_str());
  archive_entry_set_mtime(e, s.mtime, 0);
  archive_entry_set_perm(e, s.mode & 07777);
  archive_entry_set_uid(e, s.uid);
  archive_entry_set_gid(e, s.gid);
  switch (s.kind) {
    case EntryKind::Directory:
      archive_entry_set_filetype(e, AE_IFDIR);
      break;
    case EntryKind::Symlink:
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_copy_symlink(e, s.linkTarget.c_str());
      break;
    case EntryKind::Hardlink:
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_copy_hardlink(e, s.linkTarget.c_str());
      break;
    default:
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(s.size));
      break;
  }
  int fd = -1;
  if (s.kind == EntryKind::File) {
    fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      archive_entry_free(e);
      failure = {kErrSource, "cannot read " + s.path + ": " + std::strerror(errno)};
      return false;
    }
  }
  const int rc = archive_write_header(a, e);
  archive_entry_free(e);
  if (rc < ARCHIVE_WARN) {
    if (fd >= 0) ::close(fd);
    failure = {kErrWrite, "cannot write " + s.name + ": " + ErrorOf(a)};
    return false;
  }
  // The header gave the size: a file that shrank meanwhile is filled up with zeros, one
  // that grew is cut there, so that the archive stays sound.
  std::uint64_t done = 0, next = kProgressStep;
  while (fd >= 0 && done < s.size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), s.size - done));
    ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      failure = {kErrSource, "cannot read " + s.path + ": " + std::strerror(errno)};
      return false;
    }
    if (got == 0) {
      std::memset(buffer.data(), 0, want);
      got = static_cast<ssize_t>(want);
    }
    if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(got)) != got) {
      ::close(fd);
      failure = {kErrWrite, "cannot write the new archive: " + ErrorOf(a)};
      return false;
    }
    done += static_cast<std::uint64_t>(got);
    if (done >= next) {
      if (!context.Progress(item, done)) {
        ::close(fd);
        failure = {kErrAborted, "stopped"};
        return false;
      }
      next = done + kProgressStep;
    }
  }
  if (fd >= 0) ::close(fd);
  context.End(item, done);
  return true;
}

WriteResult TarWriter::Write(const PackJob& job, const std::string& tempPath) {
  const Utf8Locale locale;  // pax headers carry names in UTF-8
  const Request& req = job.request;
  WriteResult result;
  if (req.command != Command::Pack) {
    result.code = kErrNotSupported;
    result.error = "members cannot be removed from a tar archive";
    return result;
  }
  const bool single = req.format == Format::Compressed;
  if (single && (job.sources.size() != 1 || job.sources[0].kind != EntryKind::File)) {
    result.code = kErrCommand;
    result.error = req.archive + " holds one compressed file: name one file, or name the "
                   "archive .tar.gz, .tgz or .tar.bz2 for several";
    return result;
  }
  Handle h(archive_write_new());
  if (!h.a || !Configure(h.a, req, result.error)) {
    result.code = kErrInternal;
    return result;
  }
  const int fd = ::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  Output output{fd, nullptr};
  if (req.pack.method == "gzip" && fd >= 0) {
    const int level = req.pack.level >= 1 ? std::min(req.pack.level, 9) : kGzipLevel;
    output.gzip = std::make_unique<ParallelGzip>(
        level, AvailableCores(),
        [fd](const void* data, std::size_t size, std::size_t) { return WriteAll(fd, data, size); });
  }
  // Single files are written whole; a tar in records of 10 KiB, as tar writes it.
  if (single) archive_write_set_bytes_in_last_block(h.a, 1);
  if (fd < 0 || archive_write_open(h.a, &output, nullptr, &Output::Write, &Output::Close) !=
                    ARCHIVE_OK) {
    if (fd >= 0) ::close(fd);
    result.code = kErrWrite;
    result.error = "cannot write " + tempPath;
    return result;
  }
  std::vector<char> buffer(kBlock);
  Failure failure{kOk, {}};
  std::uint32_t index = 0;
  for (const PackSource& s : job.sources) {
    Item item;
    item.name = s.name;
    item.size = s.size;
    item.mtime = s.mtime;
    item.isDirectory = s.kind == EntryKind::Directory;
    item.index = index++;
    if (!job.context.Begin(item)) {
      failure = {kErrAborted, "stopped"};
      break;
    }
    if (!Member(h.a, s, item, job.context, buffer, failure)) break;
    result.newestMtime = std::max(result.newestMtime, s.mtime);
    ++result.written;
  }
  if (failure.code == kOk && archive_write_close(h.a) != ARCHIVE_OK) {
    failure = {kErrWrite, "cannot write the new archive: " + ErrorOf(h.a)};
  }
  // Our output's own reason says more than libarchive's.
  if (failure.code == kErrWrite && output.err != 0) {
    failure.why = std::string("cannot write the new archive: ") + std::strerror(output.err);
  }
  if (failure.code != kOk) {
    // Nothing more goes to the file, but the archive is closed as usual: freeing one marked
    // failed leaves the buffers its open made.
    output.discard = true;
    archive_write_close(h.a);
  }
  archive_write_free(h.a);
  h.a = nullptr;
  ::close(fd);
  result.code = failure.code;
  result.error = failure.why;
  result.members = result.written;
  return result;
}

bool TarWriter::Check(const std::string& tempPath, std::uint64_t members, std::string& why) {
  // Read back by our own reader, as an extraction will read it; tested, not listed, so that
  // nothing per member is kept (a list of 100,000 members held 30 MB).
  Request test;
  test.command = Command::Test;
  test.archive = tempPath;
  test.format = Format::Tar;
  const Result r = Run(test);
  if (r.code != kOk) {
    why = r.text;
    return false;
  }
  if (r.extracted != members) {
    why = std::to_string(r.extracted) + " members instead of " + std::to_string(members);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Writer> MakeTarWriter() { return std::make_unique<TarWriter>(); }

}  // namespace engine
