#include "tar_writer.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "bzip2_parallel.h"
#include "cores.h"
#include "crc32.h"
#include "fd_io.h"
#include "parallel_gzip.h"
#include "stream_codecs.h"
#include "tar_header.h"

namespace engine {

namespace {

constexpr std::uint64_t kProgressStep = 1 << 20;
// Headers and small files are gathered up to this much before they go on in one write.
constexpr std::size_t kBatch = 1 << 20;
constexpr int kGzipLevel = 6;   // gzip's own default
constexpr int kBzip2Level = 9;  // bzip2's own default

std::uint64_t Padded(std::uint64_t size) { return (size + kTarBlock - 1) / kTarBlock * kTarBlock; }

// bzip2 through libbz2, in the shape of ParallelGzip: data in, compressed bytes to a sink.
class Bzip2Encoder {
 public:
  Bzip2Encoder(int level, ParallelGzip::Sink sink) : sink_(std::move(sink)), out_(kBatch) {
    ready_ = BZ2_bzCompressInit(&bz_, level, 0, 0) == BZ_OK;
  }
  ~Bzip2Encoder() {
    if (ready_) BZ2_bzCompressEnd(&bz_);
  }
  Bzip2Encoder(const Bzip2Encoder&) = delete;
  Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

  bool Write(const void* data, std::size_t size) { return Run(data, size, BZ_RUN); }
  bool Finish() { return Run(nullptr, 0, BZ_FINISH); }

 private:
  bool Run(const void* data, std::size_t size, int action) {
    if (!ready_) return false;
    bz_.next_in = static_cast<char*>(const_cast<void*>(data));
    bz_.avail_in = static_cast<unsigned>(size);
    for (;;) {
      bz_.next_out = out_.data();
      bz_.avail_out = static_cast<unsigned>(out_.size());
      const int rc = BZ2_bzCompress(&bz_, action);
      if (rc < 0) return false;
      const std::size_t n = out_.size() - bz_.avail_out;
      if (n > 0 && !sink_(out_.data(), n, 0)) return false;
      if (action == BZ_RUN ? bz_.avail_in == 0 : rc == BZ_STREAM_END) return true;
    }
  }

  bz_stream bz_{};
  bool ready_ = false;
  ParallelGzip::Sink sink_;
  std::vector<char> out_;
};

struct Failure {
  int code;
  std::string why;
};

class TarWriter : public Writer {
 public:
  explicit TarWriter(bool walks) : walks_(walks) {}
  WriteResult Write(const PackJob& job, const std::string& tempPath) override;
  bool Check(const std::string& tempPath, std::uint64_t members, std::string& why) override;
  // A tar needs nothing of a member before it is written, nor of it afterwards.
  bool Walks() const override { return walks_; }

 private:
  // The compressed (or plain) bytes, into the file.
  bool ToFile(const void* data, std::size_t size);
  // Hands what is gathered to the compressor or the file.
  bool Flush();
  // Writes one member: its header and data into the batch.
  bool Member(const PackSource& s, const Item& item, PackContext& context, Failure& failure);
  // The file's `size` bytes after its header (zeros for what it no longer has).
  bool Data(int fd, const PackSource& s, const Item& item, PackContext& context,
            Failure& failure);

  const bool walks_;
  int fd_ = -1;
  bool single_ = false;  // one compressed file, no tar around it
  std::string method_;
  std::unique_ptr<ParallelGzip> gzip_;
  std::unique_ptr<Bzip2Encoder> bzip2_;
  std::string batch_;     // headers and data not yet handed on
  std::string name_;      // a folder's name with its "/"
  int error_ = 0;         // errno of the first failed write
  // What the check compares the file with: the stream before compression, and the file.
  std::uint64_t length_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t fileBytes_ = 0;
};

bool TarWriter::ToFile(const void* data, std::size_t size) {
  if (!WriteAll(fd_, data, size)) {
    if (error_ == 0) error_ = errno ? errno : EIO;
    return false;
  }
  fileBytes_ += size;
  return true;
}

bool TarWriter::Flush() {
  if (batch_.empty()) return true;
  crc_ = Crc32(batch_.data(), batch_.size(), crc_);
  length_ += batch_.size();
  const bool ok = gzip_    ? gzip_->Write(batch_.data(), batch_.size())
                  : bzip2_ ? bzip2_->Write(batch_.data(), batch_.size())
                           : ToFile(batch_.data(), batch_.size());
  batch_.clear();
  if (!ok && error_ == 0) error_ = EIO;  // the compressor's own failure
  return ok;
}

bool TarWriter::Member(const PackSource& s, const Item& item, PackContext& context,
                       Failure& failure) {
  const bool hasData = s.kind == EntryKind::File && s.size > 0;
  // An empty file is not opened, as tar does not open it: its data cannot differ.
  int fd = -1;
  if (hasData) {
    fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failure = {kErrSource, "cannot read " + s.path + ": " + std::strerror(errno)};
      return false;
    }
  }
  if (batch_.size() >= kBatch && !Flush()) {
    if (fd >= 0) ::close(fd);
    failure = {kErrWrite, "cannot write the new archive"};
    return false;
  }
  if (!single_) {
    TarEntry e;
    e.name = s.name;
    e.link = s.linkTarget;
    e.size = s.kind == EntryKind::File ? s.size : 0;
    e.mtime = s.mtime;
    e.mode = s.mode;
    e.uid = s.uid;
    e.gid = s.gid;
    switch (s.kind) {
      case EntryKind::Directory:
        name_.assign(s.name);
        name_ += '/';
        e.name = name_;
        e.type = '5';
        break;
      case EntryKind::Symlink:
        e.type = '2';
        break;
      case EntryKind::Hardlink:
        e.type = '1';
        break;
      default:
        break;
    }
    AppendTarHeader(e, batch_);
  }
  const bool ok = fd < 0 || Data(fd, s, item, context, failure);
  if (fd >= 0) ::close(fd);
  if (ok) context.End(item, hasData ? s.size : 0);
  return ok;
}

bool TarWriter::Data(int fd, const PackSource& s, const Item& item, PackContext& context,
                     Failure& failure) {
  // The header gave the size: a file that shrank meanwhile is filled up with zeros, one
  // that grew is cut there, so that the archive stays sound. The data is read straight
  // into the batch.
  std::uint64_t done = 0, next = kProgressStep;
  bool atEnd = false;
  while (done < s.size) {
    if (batch_.size() >= kBatch && !Flush()) {
      failure = {kErrWrite, "cannot write the new archive"};
      return false;
    }
    const std::size_t at = batch_.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch - at, s.size - done));
    batch_.resize(at + want);
    for (std::size_t got = 0; got < want && !atEnd;) {
      const ssize_t n = ::read(fd, batch_.data() + at + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = {kErrSource, "cannot read " + s.path + ": " + std::strerror(errno)};
        return false;
      }
      atEnd = n == 0;
      got += static_cast<std::size_t>(n);
    }
    done += want;
    if (done >= next) {
      if (!context.Progress(item, done)) {
        failure = {kErrAborted, "stopped"};
        return false;
      }
      next = done + kProgressStep;
    }
  }
  if (!single_) batch_.append(Padded(s.size) - s.size, '\0');
  return true;
}

WriteResult TarWriter::Write(const PackJob& job, const std::string& tempPath) {
  const Request& req = job.request;
  WriteResult result;
  if (req.command != Command::Pack) {
    result.code = kErrNotSupported;
    result.error = "members cannot be removed from a tar archive";
    return result;
  }
  single_ = req.format == Format::Compressed;
  method_ = req.pack.method;
  if (single_ && (job.sources.size() != 1 || job.sources[0].kind != EntryKind::File)) {
    result.code = kErrCommand;
    result.error = req.archive + " holds one compressed file: name one file, or name the "
                   "archive .tar.gz, .tgz or .tar.bz2 for several";
    return result;
  }
  if ((!method_.empty() && method_ != "gzip" && method_ != "bzip2") || (single_ && method_.empty())) {
    result.code = kErrInternal;
    result.error = single_ ? "a single compressed file needs gzip or bzip2" : "unknown method " + method_;
    return result;
  }
  fd_ = ::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    result.code = kErrWrite;
    result.error = "cannot write " + tempPath + ": " + std::strerror(errno);
    return result;
  }
  const int level = req.pack.level >= 1 ? std::min(req.pack.level, 9) : -1;
  auto sink = [this](const void* data, std::size_t size, std::size_t) { return ToFile(data, size); };
  if (method_ == "gzip") {
    gzip_ = std::make_unique<ParallelGzip>(level > 0 ? level : kGzipLevel, AvailableCores(), sink);
  } else if (method_ == "bzip2") {
    bzip2_ = std::make_unique<Bzip2Encoder>(level > 0 ? level : kBzip2Level, sink);
  }
  batch_.reserve(kBatch + 2 * kTarBlock);

  Failure failure{kOk, {}};
  Item item;  // refilled for each member
  const auto member = [&](const PackSource& s) {
    item.name.assign(s.name);
    item.size = s.size;
    item.mtime = s.mtime;
    item.isDirectory = s.kind == EntryKind::Directory;
    item.index = static_cast<std::uint32_t>(result.written);
    if (!job.context.Begin(item)) {
      failure = {kErrAborted, "stopped"};
      return false;
    }
    if (!Member(s, item, job.context, failure)) return false;
    result.newestMtime = std::max(result.newestMtime, s.mtime);
    ++result.written;
    return true;
  };
  if (job.walk) {
    job.walk->ForEach(member);
  } else {
    PackSource s;  // refilled for each member
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
      job.sources.Get(i, s);
      if (!member(s)) break;
    }
  }
  if (failure.code == kOk) {
    if (!single_) {
      // Two zero blocks end the archive; zeros fill its last record.
      const std::size_t end = batch_.size() + 2 * kTarBlock;
      batch_.append(2 * kTarBlock + (kTarRecord - (length_ + end) % kTarRecord) % kTarRecord, '\0');
    }
    const bool ok = Flush() && (gzip_ ? gzip_->Finish() : bzip2_ ? bzip2_->Finish() : true);
    if (!ok) failure = {kErrWrite, "cannot write the new archive"};
  }
  gzip_.reset();
  bzip2_.reset();
  if (::close(fd_) != 0 && failure.code == kOk) {
    error_ = errno;
    failure = {kErrWrite, "cannot write the new archive"};
  }
  fd_ = -1;
  if (failure.code == kErrWrite && error_ != 0) failure.why += std::string(": ") + std::strerror(error_);
  result.code = failure.code;
  result.error = failure.why;
  result.members = result.written;
  return result;
}

bool TarWriter::Check(const std::string& tempPath, std::uint64_t members, std::string& why) {
  // The file must hold exactly what was written and decode to exactly the stream that was
  // compressed (its length and CRC-32; gzip and bzip2 check their own CRCs on the way), and
  // that stream must walk as a tar of `members` members with sound headers and an end.
  const int fd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = "cannot read it: " + std::string(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  TarWalker walker;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  const Push push = [&](const std::uint8_t* data, std::size_t size) {
    crc = Crc32(data, size, crc);
    length += size;
    return single_ || walker.Feed(data, size);
  };
  const Pull pull = [fd](std::uint8_t* buf, std::size_t len) -> long {
    for (;;) {
      const ssize_t n = ::read(fd, buf, len);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  DecodeStatus status = DecodeStatus::Ok;
  if (method_ == "gzip") {
    status = DecodeGzip(pull, push, why);
  } else if (method_ == "bzip2") {
    status = DecodeBzip2(pull, push, AvailableCores(), why);
  } else {
    std::vector<std::uint8_t> buffer(kBatch);
    for (long n; status == DecodeStatus::Ok && (n = pull(buffer.data(), buffer.size())) != 0;) {
      status = n < 0 ? DecodeStatus::ReadError
               : push(buffer.data(), static_cast<std::size_t>(n)) ? DecodeStatus::Ok
                                                                   : DecodeStatus::Stopped;
    }
  }
  ::close(fd);
  if (status != DecodeStatus::Ok) {
    if (!walker.Error().empty()) why = walker.Error();
    if (why.empty()) why = "it does not decode";
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) != fileBytes_ || length != length_ || crc != crc_) {
    why = "it does not hold what was written";
    return false;
  }
  if (single_) return true;
  if (!walker.Finish(why)) return false;
  if (walker.Members() != members) {
    why = std::to_string(walker.Members()) + " members instead of " + std::to_string(members);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Writer> MakeTarWriter(const Request& request) {
  return std::make_unique<TarWriter>(request.format == Format::Tar);
}

}  // namespace engine
