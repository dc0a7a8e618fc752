#include "arj_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "arj_reader.h"
#include "crc32.h"
#include "fd_io.h"
#include "names.h"
#include "source.h"

namespace engine {

namespace {

constexpr std::uint8_t kTypeDirectory = 3;
constexpr std::uint8_t kHostUnix = 2;
constexpr std::size_t kMaxBasicHeader = 2600;

// The header mark, a basic header of a sane size and its CRC-32.
bool IsArj(const unsigned char* p, std::size_t n) {
  if (n < 4 || p[0] != 0x60 || p[1] != 0xEA) return false;
  const std::size_t size = static_cast<std::size_t>(p[2] | p[3] << 8);
  if (size == 0 || size > kMaxBasicHeader || n < 8 + size) return false;
  const unsigned char* crc = p + 4 + size;
  const std::uint32_t stored = static_cast<std::uint32_t>(crc[0]) | static_cast<std::uint32_t>(crc[1]) << 8 |
                               static_cast<std::uint32_t>(crc[2]) << 16 | static_cast<std::uint32_t>(crc[3]) << 24;
  return Crc32(p + 4, size) == stored;
}

// The code an ARJ reader's message stands for.
int FaultCode(const std::string& error) {
  return error.rfind("CRC error", 0) == 0                          ? kErrCrc
         : error.rfind("truncated", 0) == 0                        ? kErrTruncated
         : error.rfind("encrypted", 0) == 0                        ? kErrEncrypted
         : error.find("not supported") != std::string::npos ||
                 error.rfind("unknown compression method", 0) == 0 ? kErrNotSupported
                                                                   : kErrFormat;
}

// Decodes the member `reader` stands at into `sink`, and says how that went.
ReadStatus ExtractMember(arj::Reader& reader, const BlockSink& sink, std::string& error,
                         int& errorCode) {
  std::uint64_t offset = 0;
  bool stopped = false;
  const bool ok = reader.Extract(
      [&](const std::uint8_t* data, std::size_t size) {
        if (!sink(data, size, offset)) {
          stopped = true;
          return false;
        }
        offset += size;
        return true;
      },
      error);
  if (stopped) return ReadStatus::Stopped;
  if (ok) return ReadStatus::End;
  errorCode = FaultCode(error);
  // Anything but a cut-off archive leaves the next header where its sizes say.
  const bool fatal = error.rfind("truncated", 0) == 0 ||
                     error.rfind("corrupt archive: bad header", 0) == 0;
  return fatal ? ReadStatus::Fatal : ReadStatus::ItemError;
}

// One member's data read by a reader of its own, through pread: the file is shared with the
// source and the other members' readers.
class ArjMemberData : public BasicItemData {
 public:
  ArjMemberData(int fd, std::uint64_t at, const arj::Header& h) : fd_(fd), at_(at), header_(h) {}

  ReadStatus ReadData(const BlockSink& sink) override {
    arj::Reader reader([this](void* buf, std::size_t len) -> std::size_t {
      const long n = ReadSome(fd_, buf, len, at_);
      if (n <= 0) return 0;
      at_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    });
    reader.StartAtData(header_);
    return ExtractMember(reader, sink, error_, errorCode_);
  }

 private:
  int fd_;
  std::uint64_t at_;
  arj::Header header_;
};

// Items of an ARJ archive, read by our ARJ reader.
class ArjSource : public ItemSource {
 public:
  ~ArjSource() override {
    reader_.reset();
    if (fd_ >= 0) close(fd_);
  }

  // The reader finds the main header itself from `offset` on (past a self-extractor's stub).
  bool Open(const std::string& path, std::uint64_t offset) override {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      error_ = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
    base_ = offset;
    reader_ = std::make_unique<arj::Reader>([this](void* buf, std::size_t len) -> std::size_t {
      for (;;) {
        const ssize_t n = read(fd_, buf, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return 0;
      }
    });
    return reader_->Open(error_);
  }

  ReadStatus Next(Entry& entry) override {
    arj::Header h;
    bool end = false;
    // Volume labels and chapter marks are no items.
    do {
      if (!reader_->Next(h, end, error_)) return Fail(ReadStatus::Fatal);
      if (end) return ReadStatus::End;
    } while (h.fileType > kTypeDirectory);
    header_ = h;
    entry = Entry{};
    Item& item = entry.item;
    item.name = names_.Decode(h.rawName);
    while (item.name.size() > 1 && item.name.back() == '/') item.name.pop_back();
    const bool isDirectory = h.fileType == kTypeDirectory;
    entry.kind = isDirectory ? EntryKind::Directory : EntryKind::File;
    item.isDirectory = isDirectory;
    item.size = h.originalSize;
    item.compressedSize = h.compressedSize;
    item.crc = h.crc;
    item.hasCrc = !isDirectory;
    entry.sizeKnown = true;
    item.mtime = arj::ModifiedTime(h);
    entry.hasMtime = true;
    item.mode = h.hostOS == kHostUnix && (h.fileMode & 0777) != 0 ? (h.fileMode & 07777) : 0644;
    item.method = "-m" + std::to_string(h.method) + "-";
    return ReadStatus::Ok;
  }

  ReadStatus ReadData(const BlockSink& sink) override {
    return ExtractMember(*reader_, sink, error_, errorCode_);
  }

  std::unique_ptr<ItemData> DetachData() override {
    return std::make_unique<ArjMemberData>(fd_, base_ + reader_->DataOffset(), header_);
  }
  bool DataDetaches() const override { return true; }

  std::string Error() const override { return error_; }
  int LastErrorCode() const override { return errorCode_; }
  const std::string& Warning() const override { return warning_; }
  bool HardlinksPossible() const override { return false; }

 private:
  // The reader's messages say what went wrong.
  ReadStatus Fail(ReadStatus status) {
    errorCode_ = FaultCode(error_);
    return status;
  }

  int fd_ = -1;
  std::uint64_t base_ = 0;  // where the reader started in the file
  arj::Header header_;      // the current member's
  std::unique_ptr<arj::Reader> reader_;
  std::string error_;
  std::string warning_;  // our reader warns about nothing
  int errorCode_ = kErrFormat;
  NameDecoder names_;
};

}  // namespace

const FormatUnit& ArjFormat() {
  static const FormatUnit unit{
      .format = Format::Arj,
      .name = "arj",
      .probe = IsArj,
      .inSelfExtractor = true,
      .newReader = [] { return std::unique_ptr<ItemSource>(std::make_unique<ArjSource>()); },
  };
  return unit;
}

}  // namespace engine
