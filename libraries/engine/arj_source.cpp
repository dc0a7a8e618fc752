/*
 * Reads the members of an ARJ archive from a file through `arj::Reader`. Open opens the file,
 * seeks to the given offset and gives the reader a callback that reads the descriptor
 * sequentially. Next must be called before ReadData. Next skips headers that are not files or
 * directories and fills an Entry from the header it stops at. ReadData then streams that member's
 * bytes to the sink, along with each block's position. Fail turns the reader's error text into an
 * error code and decides whether reading can go on.
 */
#include "arj_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "arj_reader.h"

namespace engine {

namespace {

// File type 3 marks a directory; Next skips every header whose type is larger.
constexpr std::uint8_t kTypeDirectory = 3;
// Only for this host OS does Next keep the stored permission bits.
constexpr std::uint8_t kHostUnix = 2;

}  // namespace

ArjSource::ArjSource() = default;

// The reader goes first because its read callback uses fd_.
ArjSource::~ArjSource() {
  reader_.reset();
  if (fd_ >= 0) close(fd_);
}

// The lseek places the descriptor at `offset`, so the reader's first sequential read starts there.
bool ArjSource::Open(const std::string& path, std::uint64_t offset) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  // Reads are retried on EINTR; any other error returns 0, which looks to the reader like the end
  // of the input.
  reader_ = std::make_unique<arj::Reader>([this](void* buf, std::size_t len) -> std::size_t {
    for (;;) {
      const ssize_t n = read(fd_, buf, len);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return 0;
    }
  });
  return reader_->Open(error_);
}

// The code comes from how error_ begins, e.g. "CRC error ..." gives kErrCrc and then ItemError,
// since the message starts with neither of the two fatal prefixes.
ReadStatus ArjSource::Fail() {
  errorCode_ = error_.rfind("CRC error", 0) == 0                     ? kErrCrc
               : error_.find("not supported") != std::string::npos ||
                       error_.rfind("unknown compression method", 0) == 0 ? kErrNotSupported
                                                                           : kErrFormat;
  // Anything but a cut-off archive leaves the next header where its sizes say.
  return error_.rfind("truncated", 0) == 0 || error_.rfind("corrupt archive: bad header", 0) == 0
             ? ReadStatus::Fatal
             : ReadStatus::ItemError;
}

// On a reader failure this returns Fatal without going through Fail, so errorCode_ keeps its
// previous value.
ReadStatus ArjSource::Next(Entry& entry) {
  arj::Header h;
  bool end = false;
  // Volume labels and chapter marks are no items.
  do {
    if (!reader_->Next(h, end, error_)) return ReadStatus::Fatal;
    if (end) return ReadStatus::End;
  } while (h.fileType > kTypeDirectory);
  entry = Entry{};
  Item& item = entry.item;
  // Trailing slashes are removed, but a name of just "/" is kept because of the size() > 1 test.
  item.name = names_.Decode(h.rawName);
  while (item.name.size() > 1 && item.name.back() == '/') item.name.pop_back();
  isDirectory_ = h.fileType == kTypeDirectory;
  entry.kind = isDirectory_ ? EntryKind::Directory : EntryKind::File;
  item.isDirectory = isDirectory_;
  item.size = h.originalSize;
  item.compressedSize = h.compressedSize;
  item.crc = h.crc;
  item.hasCrc = !isDirectory_;
  entry.sizeKnown = true;
  item.mtime = arj::ModifiedTime(h);
  entry.hasMtime = true;
  // A Unix host with any of the low nine bits set keeps the low twelve bits, e.g. 0100755 becomes
  // 0755; every other member gets 0644.
  item.mode = h.hostOS == kHostUnix && (h.fileMode & 0777) != 0 ? (h.fileMode & 07777) : 0644;
  // For example, method 4 is shown as "-m4-".
  item.method = "-m" + std::to_string(h.method) + "-";
  return ReadStatus::Ok;
}

// offset counts the bytes already handed on and becomes each block's position; stopped tells a
// stop by the sink apart from a failure of the reader.
ReadStatus ArjSource::ReadData(const BlockSink& sink) {
  std::uint64_t offset = 0;
  bool stopped = false;
  const bool ok = reader_->Extract(
      [&](const std::uint8_t* data, std::size_t size) {
        if (!sink(data, size, offset)) {
          stopped = true;
          return false;
        }
        offset += size;
        return true;
      },
      error_);
  // If the sink asked to stop, the result is Stopped, whatever Extract returned.
  if (stopped) return ReadStatus::Stopped;
  return ok ? ReadStatus::End : Fail();
}

}  // namespace engine
