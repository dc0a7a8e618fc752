#include "zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <numeric>

#include "crc32.h"
#include "fd_io.h"
#include "stream_codecs.h"
#include "zip_directory.h"

namespace engine {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kOverflow = 0xFFFFFFFFu;
constexpr std::size_t kWindow = 256 << 10;  // local headers are read this much at a time
constexpr std::size_t kBlock = 256 << 10;   // stored data is delivered in blocks this large
constexpr unsigned kUnixHost = 3;
constexpr std::uint16_t kStored = 0, kDeflated = 8;
constexpr std::uint16_t kEncrypted = 0x0001, kDataDescriptor = 0x0008, kPatched = 0x0020,
                        kStrongEncryption = 0x0040, kUtf8 = 0x0800;
constexpr std::uint32_t kTypeMask = 0170000, kTypeDir = 0040000, kTypeFile = 0100000;
constexpr std::uint32_t kDosReadOnly = 0x01, kDosDirectory = 0x10;

// Calls `each(id, data, size)` for every sound field of an extra field.
template <typename Each>
void ForEachExtra(const unsigned char* p, std::size_t n, Each each) {
  for (std::size_t x = 0; x + 4 <= n;) {
    const std::size_t len = ZipGet16(p + x + 2);
    if (x + 4 + len > n) return;
    each(ZipGet16(p + x), p + x + 4, len);
    x += 4 + len;
  }
}

// DOS dates and times, read as the local time they were taken in. Members packed together
// mostly share one, and mktime looks at the time zone file at every call: the last one is
// kept (for one reading of a directory, so that a change of time zone still counts).
struct DosClock {
  std::uint32_t date = 0, time = 0;
  std::int64_t seconds = 0;
  bool known = false;
  std::int64_t Seconds(std::uint32_t d, std::uint32_t t);
};

std::int64_t DosClock::Seconds(std::uint32_t d, std::uint32_t t) {
  if (known && d == date && t == time) return seconds;
  std::tm tm{};
  tm.tm_sec = static_cast<int>((t & 31) * 2);
  tm.tm_min = static_cast<int>((t >> 5) & 63);
  tm.tm_hour = static_cast<int>(t >> 11);
  tm.tm_mday = static_cast<int>(d & 31);
  tm.tm_mon = static_cast<int>((d >> 5) & 15) - 1;
  tm.tm_year = static_cast<int>(d >> 9) + 80;
  tm.tm_isdst = -1;
  seconds = static_cast<std::int64_t>(std::mktime(&tm));
  date = d;
  time = t;
  known = true;
  return seconds;
}

// The member as its directory entry gives it; false when it is one we leave to the fallback.
bool ParseEntry(const std::vector<unsigned char>& e, ZipSource::Member& m, DosClock& clock) {
  const unsigned char* p = e.data();
  const std::uint32_t flags = ZipGet16(p + 8);
  m.method = static_cast<std::uint16_t>(ZipGet16(p + 10));
  if ((flags & (kEncrypted | kPatched | kStrongEncryption)) != 0) return false;
  if (m.method != kStored && m.method != kDeflated) return false;
  m.utf8 = (flags & kUtf8) != 0;
  m.crc = ZipGet32(p + 16);
  m.size = ZipGet32(p + 24);
  if (!ZipEntryRange(e, m.local, m.compressed)) return false;
  const std::size_t nameLen = ZipGet16(p + 28), extraLen = ZipGet16(p + 30);
  m.rawName.assign(reinterpret_cast<const char*>(p + kZipCentralSize), nameLen);
  bool ok = true, unixTime = false;
  ForEachExtra(p + kZipCentralSize + nameLen, extraLen,
               [&](std::uint32_t id, const unsigned char* d, std::size_t len) {
                 if (id == 0x0001 && ZipGet32(p + 24) == kOverflow) {
                   // ZIP64: the uncompressed size comes first when it overflowed.
                   if (len < 8) ok = false;
                   else m.size = ZipGet64(d);
                 } else if (id == 0x5455 && len >= 5 && (d[0] & 1) != 0) {
                   // Extended timestamp: the modification time in seconds since 1970.
                   m.mtime = static_cast<std::int32_t>(ZipGet32(d + 1));
                   unixTime = true;
                 } else if (id == 0x7075 && len > 5 && d[0] == 1 &&
                            ZipGet32(d + 1) == Crc32(m.rawName.data(), m.rawName.size())) {
                   // Unicode path, valid while the raw name is the one it was made for.
                   m.unicodeName.assign(reinterpret_cast<const char*>(d + 5), len - 5);
                 }
               });
  if (!ok || (m.method == kStored && m.compressed != m.size)) return false;
  if (!unixTime) m.mtime = clock.Seconds(ZipGet16(p + 14), ZipGet16(p + 12));
  const std::uint32_t external = ZipGet32(p + 38);
  const bool unixHost = ZipGet16(p + 4) >> 8 == kUnixHost && (external >> 16) != 0;
  const bool slash = !m.rawName.empty() && (m.rawName.back() == '/' || m.rawName.back() == '\\');
  if (unixHost) {
    const std::uint32_t mode = external >> 16;
    const std::uint32_t type = mode & kTypeMask;
    if (type != 0 && type != kTypeDir && type != kTypeFile) return false;  // links and the like
    m.directory = type == kTypeDir || slash;
    m.mode = mode & 07777;
  } else {
    m.directory = slash || (external & kDosDirectory) != 0;
    m.mode = m.directory ? 0775 : (external & kDosReadOnly) ? 0444 : 0664;
  }
  if (m.mode == 0) m.mode = 0644;
  return !m.directory || m.size == 0;
}

// One member's data: decoded, delivered and checked against its size and CRC-32. The file
// is read through pread: readers on several threads share it.
class ZipMemberData : public BasicItemData {
 public:
  ZipMemberData(int fd, const ZipSource::Member& m)
      : fd_(fd), method_(m.method), crc_(m.crc), data_(m.data), compressed_(m.compressed),
        size_(m.size) {}

  ReadStatus ReadData(const BlockSink& sink) override {
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    bool tooLong = false;
    const Push push = [&](const std::uint8_t* data, std::size_t size) {
      // The header's size bounds the data: a stream that goes on is not written on.
      if (size > size_ - produced) {
        tooLong = true;
        return false;
      }
      crc = Crc32(data, size, crc);
      if (!sink(data, size, produced)) return false;
      produced += size;
      return true;
    };
    std::uint64_t at = data_, left = compressed_;
    const Pull pull = [&](std::uint8_t* buf, std::size_t len) -> long {
      const long n = left == 0 ? 0 : ReadSome(fd_, buf, static_cast<std::size_t>(std::min<std::uint64_t>(len, left)), at);
      if (n > 0) {
        at += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
      }
      return n;
    };
    DecodeStatus status = DecodeStatus::Ok;
    std::string why;
    if (method_ == kDeflated) {
      status = InflateRaw(pull, push, why, compressed_, size_);
    } else {
      std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, compressed_)));
      for (;;) {
        const long n = pull(block.data(), block.size());
        if (n < 0) status = DecodeStatus::ReadError;
        if (n <= 0) break;
        if (!push(block.data(), static_cast<std::size_t>(n))) {
          status = DecodeStatus::Stopped;
          break;
        }
      }
    }
    if (tooLong) return Fail(kErrFormat, "more data than its header declares");
    switch (status) {
      case DecodeStatus::Ok:
        break;
      case DecodeStatus::Stopped:
        return ReadStatus::Stopped;
      case DecodeStatus::Truncated:
        return Fail(kErrTruncated, why);
      case DecodeStatus::ReadError:
        error_ = "cannot read the archive";
        errorCode_ = kErrFormat;
        return ReadStatus::Fatal;
      case DecodeStatus::Corrupt:
        return Fail(kErrFormat, why);
    }
    // Shorter data than the size declares is the engine's to report; a wrong CRC is ours.
    if (produced == size_ && crc != crc_) return Fail(kErrCrc, "CRC-32 mismatch");
    return ReadStatus::End;
  }

 private:
  ReadStatus Fail(int code, std::string why) {
    error_ = std::move(why);
    errorCode_ = code;
    return ReadStatus::ItemError;
  }

  int fd_;
  std::uint16_t method_;
  std::uint32_t crc_;
  std::uint64_t data_, compressed_, size_;
};

}  // namespace

bool ZipSource::Open(const std::string& path, std::uint64_t offset) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("cannot open the archive: ") + std::strerror(errno);
    errorCode_ = kErrOpen;
    return false;
  }
  if (apart_ != nullptr && !apart_(fd_, error_)) {
    errorCode_ = kErrFormat;
    return false;
  }
  if (ReadDirectory()) return true;
  members_.clear();
  members_.shrink_to_fit();
  close(fd_);
  fd_ = -1;
  fallback_ = makeFallback_();
  return fallback_->Open(path, offset);
}

bool ZipSource::ReadDirectory() {
  ZipDirectory d;
  std::string ignored;
  if (!FindZipDirectory(fd_, d, ignored, true)) return false;
  // A self-extractor's offsets may count from the archive's start rather than the file's.
  const std::uint64_t shift = d.At() - d.offset;
  members_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(d.entries, 1 << 16)));
  bool plain = true;
  DosClock clock;
  const bool read = ForEachZipEntry(
      fd_, d,
      [&](std::vector<unsigned char>& entry) {
        Member m;
        if (!ParseEntry(entry, m, clock) || m.local > d.At() - shift) {
          plain = false;
          return false;
        }
        m.local += shift;
        members_.push_back(std::move(m));
        return true;
      },
      ignored);
  return read && plain && CheckLocalHeaders(d.At());
}

// Every local header must be there and agree with the directory; then each member's data
// is known to lie between its header and the directory.
bool ZipSource::CheckLocalHeaders(std::uint64_t dirAt) {
  std::vector<std::size_t> order(members_.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return members_[a].local < members_[b].local; });
  std::vector<unsigned char> window;
  std::uint64_t windowAt = 0;
  for (const std::size_t i : order) {
    Member& m = members_[i];
    if (m.local + kLocalSize > dirAt) return false;
    if (m.local < windowAt || m.local + kLocalSize > windowAt + window.size()) {
      windowAt = m.local;
      window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, dirAt - m.local)));
      if (!ReadAt(fd_, window.data(), window.size(), m.local)) return false;
    }
    const unsigned char* h = window.data() + (m.local - windowAt);
    const std::uint32_t flags = ZipGet16(h + 6);
    if (ZipGet32(h) != kLocalSig || ZipGet16(h + 8) != m.method ||
        ZipGet16(h + 26) != m.rawName.size()) {
      return false;
    }
    if ((flags & kDataDescriptor) == 0) {
      const std::uint32_t c = ZipGet32(h + 18), u = ZipGet32(h + 22);
      if (ZipGet32(h + 14) != m.crc || (c != kOverflow && c != m.compressed) ||
          (u != kOverflow && u != m.size)) {
        return false;
      }
    }
    m.data = m.local + kLocalSize + ZipGet16(h + 26) + ZipGet16(h + 28);
    if (m.data > dirAt || m.compressed > dirAt - m.data) return false;
  }
  return true;
}

ReadStatus ZipSource::Next(Entry& entry) {
  if (fallback_) return fallback_->Next(entry);
  if (next_ >= members_.size()) return ReadStatus::End;
  const Member& m = members_[next_++];
  entry = Entry{};
  Item& item = entry.item;
  item.name = names_.Decode(m.unicodeName.empty() ? m.rawName : m.unicodeName);
  while (item.name.size() > 1 && item.name.back() == '/') item.name.pop_back();
  entry.kind = m.directory ? EntryKind::Directory : EntryKind::File;
  item.isDirectory = m.directory;
  item.size = m.size;
  entry.sizeKnown = true;
  item.compressedSize = m.compressed;
  item.crc = m.crc;
  item.hasCrc = !m.directory;
  item.mtime = m.mtime;
  entry.hasMtime = true;
  item.mode = m.mode;
  item.method = m.method == kDeflated ? "deflate" : "stored";
  return ReadStatus::Ok;
}

std::unique_ptr<ItemData> ZipSource::DetachData() {
  if (fallback_) return fallback_->DetachData();
  if (next_ == 0 || members_[next_ - 1].directory) return nullptr;
  return std::make_unique<ZipMemberData>(fd_, members_[next_ - 1]);
}

}  // namespace engine
