/*
 * Presents an LHA archive as a sequence of engine entries. Open finds where the archive starts and
 * builds one lha::Reader over the descriptor, moved with read and lseek; Next turns each header
 * into an Entry, and ReadData decodes the current member through that same reader. DetachData
 * instead hands out an LhaMemberData that reads the member again from its header with pread, which
 * leaves the shared descriptor's position alone. base_ is the archive's start in the file, and the
 * source's seek callback adds it to the reader's offsets.
 */
#include "lha_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fd_io.h"
#include "lha_names.h"
#include "lha_reader.h"

namespace engine {

namespace {

constexpr std::uint16_t kUnixTypeMask = 0xF000, kUnixDirectory = 0x4000, kUnixSymlink = 0xA000;
constexpr std::uint16_t kDosReadOnly = 0x01, kDosDirectory = 0x10;
constexpr std::size_t kSelfExtractorReach = 64 * 1024;  // an MS-DOS .com file's size limit

// Decodes the member `reader` stands at into `sink`, and says how that went.
ReadStatus ExtractMember(lha::Reader& reader, const BlockSink& sink, std::string& error,
                         int& errorCode) {
  std::uint64_t offset = 0;
  const lha::Status s = reader.Extract(
      [&](const std::uint8_t* data, std::size_t size) {
        // offset counts the bytes already handed to the sink, so each block is tagged with its
        // position in the member's content. A false from the sink stops the extraction.
        if (!sink(data, size, offset)) return false;
        offset += size;
        return true;
      },
      error);
  // Checksum, unsupported-method and corrupt-data failures spoil only this member (ItemError). A
  // truncated stream, or any other status, ends the archive (Fatal).
  switch (s) {
    case lha::Status::Ok:
      return ReadStatus::End;
    case lha::Status::Stopped:
      return ReadStatus::Stopped;
    case lha::Status::Crc:
      errorCode = kErrCrc;
      return ReadStatus::ItemError;
    case lha::Status::Unsupported:
      errorCode = kErrNotSupported;
      return ReadStatus::ItemError;
    case lha::Status::Corrupt:
      errorCode = kErrFormat;
      return ReadStatus::ItemError;
    default:
      errorCode = s == lha::Status::Truncated ? kErrTruncated : kErrFormat;
      return ReadStatus::Fatal;
  }
}

// One member's data read by a reader of its own from its header on, through pread: the file
// is shared with the source and the other members' readers.
class LhaMemberData : public BasicItemData {
 public:
  LhaMemberData(int fd, std::uint64_t header) : fd_(fd), start_(header), at_(header) {}

  ReadStatus ReadData(const BlockSink& sink) override {
    lha::Reader reader(
        [this](void* buf, std::size_t len) -> std::size_t {
          // pread at at_ leaves alone the descriptor's file position, which the source's own
          // reader depends on. An error or end of file both come back as zero bytes.
          const long n = ReadSome(fd_, buf, len, at_);
          if (n <= 0) return 0;
          at_ += static_cast<std::uint64_t>(n);
          return static_cast<std::size_t>(n);
        },
        [this](std::uint64_t at) {
          // This reader's offsets count from the header it started at.
          at_ = start_ + at;
          return true;
        });
    lha::Header h;
    if (reader.Next(h, error_) != lha::Status::Ok) {
      // The source read this header a moment ago: only a failing read gets here.
      errorCode_ = kErrFormat;
      if (error_.empty()) error_ = "cannot read the archive";
      return ReadStatus::Fatal;
    }
    // Next has positioned the reader just past this member's header, so Extract decodes this
    // member only.
    return ExtractMember(reader, sink, error_, errorCode_);
  }

 private:
  int fd_;
  std::uint64_t start_, at_;
};

}  // namespace

LhaSource::LhaSource() = default;

LhaSource::~LhaSource() {
  // The reader's callbacks capture this and use fd_, so the reader goes before the descriptor is
  // closed.
  reader_.reset();
  if (fd_ >= 0) close(fd_);
}

bool LhaSource::Open(const std::string& path, std::uint64_t offset) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (offset == 0) {
    // A self-extractor whose program the probe did not recognise (MS-DOS .com files have no
    // signature): the archive starts at the first sound header within the program's reach.
    std::vector<std::uint8_t> head(kSelfExtractorReach);
    // Looks at no more than 64 KiB; a shorter file gives a smaller n.
    const ssize_t n = pread(fd_, head.data(), head.size(), 0);
    if (n > 0) {
      const std::size_t at = lha::FindFirstHeader(head.data(), static_cast<std::size_t>(n));
      // Only a position inside the bytes actually read is taken; otherwise offset stays 0.
      if (at < static_cast<std::size_t>(n)) offset = at;
    }
  }
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  base_ = offset;
  reader_ = std::make_unique<lha::Reader>(
      [this](void* buf, std::size_t len) -> std::size_t {
        for (;;) {
          // The read is retried after EINTR. Any other error returns 0, the same as end of file.
          const ssize_t n = read(fd_, buf, len);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return 0;
        }
      },
      [this](std::uint64_t at) { return lseek(fd_, static_cast<off_t>(base_ + at), SEEK_SET) >= 0; });
  return true;
}

ReadStatus LhaSource::Next(Entry& entry) {
  lha::Header h;
  const lha::Status s = reader_->Next(h, error_);
  switch (s) {
    case lha::Status::Ok:
      break;
    case lha::Status::End:
      return ReadStatus::End;
    default:
      errorCode_ = s == lha::Status::Truncated ? kErrTruncated : kErrFormat;
      return ReadStatus::Fatal;
  }
  // Resetting entry clears anything a previous member left in the caller's object.
  entry = Entry{};
  Item& item = entry.item;
  item.name = LhaMemberName(h, names_);
  const bool folder = h.method == "-lhd-";
  const std::uint16_t type = h.hasUnixMode ? h.unixMode & kUnixTypeMask : 0;
  // LHa for Unix stores a symbolic link as a folder entry named "link|target".
  const std::size_t bar = item.name.find('|');
  // The name is split only when a symlink mode and a bar come together: "a|b" gives the link "a"
  // with target "b". A bar in any other member stays part of its name.
  if (type == kUnixSymlink && bar != std::string::npos) {
    entry.kind = EntryKind::Symlink;
    item.linkTarget = item.name.substr(bar + 1);
    item.name.resize(bar);
  } else if (folder || type == kUnixDirectory) {
    entry.kind = EntryKind::Directory;
  } else {
    entry.kind = EntryKind::File;
  }
  while (item.name.size() > 1 && item.name.back() == '/') item.name.pop_back();
  item.isDirectory = entry.kind == EntryKind::Directory;
  item.isSymlink = entry.kind == EntryKind::Symlink;
  item.size = reader_->ContentSize();
  item.compressedSize = h.packedSize;
  item.crc = h.crc;
  // Only files carry a CRC to check.
  item.hasCrc = entry.kind == EntryKind::File;
  entry.sizeKnown = true;
  item.mtime = h.mtime;
  entry.hasMtime = true;
  // A Unix mode with no permission bits counts as absent. The DOS attributes then choose: 0755 for
  // folders, 0444 for read-only files and 0644 otherwise.
  if (h.hasUnixMode && (h.unixMode & 07777) != 0) {
    item.mode = h.unixMode & 07777;
  } else {
    const bool dir = item.isDirectory || (h.dosAttributes & kDosDirectory) != 0;
    item.mode = dir ? 0755 : (h.dosAttributes & kDosReadOnly) ? 0444 : 0644;
  }
  item.method = h.method;
  return ReadStatus::Ok;
}

ReadStatus LhaSource::ReadData(const BlockSink& sink) {
  return ExtractMember(*reader_, sink, error_, errorCode_);
}

std::unique_ptr<ItemData> LhaSource::DetachData() {
  // HeaderOffset is relative to the archive start, so adding base_ gives the file position the
  // detached reader's pread needs.
  return std::make_unique<LhaMemberData>(fd_, base_ + reader_->HeaderOffset());
}

}  // namespace engine
