#include "rar_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "crc32.h"
#include "fd_io.h"

namespace engine::rar {

namespace {

// Headers are read this much at a time: many small members' headers at once, little of a
// large member's data.
constexpr std::size_t kPiece = 8 << 10;
// Members kept for reading apart; an archive with more is read in order.
constexpr std::size_t kMaxFiles = 1 << 19;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The archive's bytes, from a file or from memory.
class Bytes {
 public:
  virtual ~Bytes() = default;
  /// The bytes [at, at + size), or null when the file has fewer.
  virtual const unsigned char* Get(std::uint64_t at, std::size_t size) = 0;
  std::uint64_t Size() const { return size_; }

 protected:
  std::uint64_t size_ = 0;
};

class FileBytes : public Bytes {
 public:
  explicit FileBytes(int fd) : fd_(fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  const unsigned char* Get(std::uint64_t at, std::size_t size) override {
    if (at > size_ || size > size_ - at) return nullptr;
    if (at < pieceAt_ || at + size > pieceAt_ + piece_.size()) {
      piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size_ - at, std::max(kPiece, size))));
      pieceAt_ = at;
      if (!ReadAt(fd_, piece_.data(), piece_.size(), at)) {
        piece_.clear();
        return nullptr;
      }
    }
    return piece_.data() + (at - pieceAt_);
  }

 private:
  int fd_;
  std::vector<unsigned char> piece_;
  std::uint64_t pieceAt_ = 0;
};

class MemoryBytes : public Bytes {
 public:
  MemoryBytes(const unsigned char* data, std::size_t size) : data_(data) { size_ = size; }
  const unsigned char* Get(std::uint64_t at, std::size_t size) override {
    return at > size_ || size > size_ - at ? nullptr : data_ + at;
  }

 private:
  const unsigned char* data_;
};

void Keep(Layout& l, const FileBlock& f, const EachFile& each) {
  if (each) each(f);
  if (l.files.size() >= kMaxFiles) {
    l.apart = false;
    return;
  }
  if (!l.apart) return;  // nobody reads them
  l.files.push_back(f);
  std::string().swap(l.files.back().name);  // names are the caller's: no memory kept for them
}

// Version 4: blocks of a 7-byte header (check value, type, flags, size), some with data
// whose size follows the header.
constexpr unsigned char kMainHeader = 0x73, kFileHeader = 0x74, kSubBlock = 0x7A, kEndBlock = 0x7B;
constexpr std::uint16_t kSplitBefore = 0x01, kSplitAfter = 0x02, kEncryptedFile = 0x04,
                        kSolidFile = 0x10, kDirectory = 0xE0, kLargeSizes = 0x100,
                        kHasAddedData = 0x8000;
constexpr std::uint16_t kVolume = 0x01, kSolid = 0x08, kEncryptedHeaders = 0x80;  // main header
constexpr std::uint16_t kMoreVolumes = 0x01;                                      // end block
constexpr std::size_t kBlockSize = 7, kFileFixed = 32;
constexpr unsigned char kStoreMethod = 0x30;

void Walk4(Bytes& b, std::uint64_t start, Layout& l, const EachFile& each) {
  bool sawMain = false;
  for (std::uint64_t at = start + kBlockSize;;) {
    const unsigned char* h = b.Get(at, kBlockSize);
    if (h == nullptr) {
      // Without an end block the archive must end right after a block.
      if (at != b.Size() || !sawMain) l.apart = false;
      l.endAt = at;
      break;
    }
    const unsigned char type = h[2];
    const std::uint16_t flags = Le16(h + 3);
    const std::size_t size = Le16(h + 5);
    if (size < kBlockSize) {
      l.apart = false;
      break;
    }
    const unsigned char* whole = b.Get(at, size);
    if (whole == nullptr || (Crc32(whole + 2, size - 2) & 0xFFFF) != Le16(whole)) l.apart = false;
    if (!sawMain && type != kMainHeader) l.apart = false;
    if (type == kEndBlock) {
      l.endAt = at;
      l.endSize = size;
      if (flags & kMoreVolumes) l.apart = false;
      break;
    }
    if (type == kMainHeader) {
      if (sawMain || (flags & (kVolume | kSolid))) l.apart = false;
      sawMain = true;
      l.headEnd = at + size;
      if (flags & kEncryptedHeaders) {
        l.apart = false;
        break;
      }
    }
    std::uint64_t added = 0;
    if (flags & kHasAddedData) {
      if (size < kBlockSize + 4 || whole == nullptr) {
        l.apart = false;
        break;
      }
      added = Le32(whole + kBlockSize);
    }
    if (type == kFileHeader) {
      const bool large = flags & kLargeSizes;
      const std::size_t nameAt = kFileFixed + (large ? 8 : 0);
      if (whole == nullptr || size < nameAt || nameAt + Le16(whole + 26) > size) {
        l.apart = false;
        break;
      }
      FileBlock f;
      f.at = at;
      f.headerSize = size;
      f.size = Le32(whole + 11);
      if (large) {
        added |= static_cast<std::uint64_t>(Le32(whole + kFileFixed)) << 32;
        f.size |= static_cast<std::uint64_t>(Le32(whole + kFileFixed + 4)) << 32;
      }
      f.dataSize = added;
      f.isDirectory = (flags & kDirectory) == kDirectory;
      f.stored = whole[25] == kStoreMethod;
      f.hasCrc = !f.isDirectory;
      f.crc = Le32(whole + 16);
      f.flags = flags;
      f.name.assign(reinterpret_cast<const char*>(whole + nameAt), Le16(whole + 26));
      if (!(flags & kHasAddedData) ||
          (flags & (kSplitBefore | kSplitAfter | kEncryptedFile | kSolidFile))) {
        l.apart = false;
      }
      if (added > b.Size()) {
        l.apart = false;
        break;
      }
      Keep(l, f, each);
    } else if (type != kMainHeader && type != kSubBlock) {
      l.apart = false;  // old comments, signatures, recovery records: not ours to judge
    }
    if (added > b.Size()) {
      l.apart = false;
      break;
    }
    at += size + added;
  }
}

// Version 5: blocks of a CRC-32, a header size and fields as variable-length numbers, an
// optional area of extra records at the header's end, and the data after the header.
constexpr std::uint64_t kMaxHeader5 = 2 << 20;
enum : std::uint64_t { kMain5 = 1, kFile5 = 2, kService5 = 3, kEncryption5 = 4, kEnd5 = 5 };
constexpr std::uint64_t kHasExtra = 0x01, kHasData = 0x02, kSplit5 = 0x08 | 0x10;
constexpr std::uint64_t kVolume5 = 0x01 | 0x02, kSolid5 = 0x04;           // main header
constexpr std::uint64_t kDirectory5 = 0x01, kHasTime = 0x02, kHasCrc = 0x04,
                        kSizeUnknown = 0x08;                               // file header
constexpr std::uint64_t kVersion5 = 0x3F, kSolidFile5 = 0x40, kMethod5 = 0x380;  // compression
constexpr std::uint64_t kEncryptionRecord = 0x01, kRedirectionRecord = 0x05;
constexpr std::uint64_t kHardLink = 4, kFileCopy = 5;  // redirections to another member

// Fields read from a header; any read past its end marks it bad.
class Fields {
 public:
  Fields(const unsigned char* p, std::size_t size) : p_(p), end_(p + size) {}
  std::uint64_t Vint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) break;
      const unsigned char c = *p_++;
      v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      if (!(c & 0x80)) return v;
    }
    bad_ = true;
    return 0;
  }
  std::uint32_t U32() {
    if (end_ - p_ < 4) {
      bad_ = true;
      return 0;
    }
    p_ += 4;
    return Le32(p_ - 4);
  }
  std::string Bytes(std::uint64_t n) {
    const Fields f = Take(n);
    return std::string(reinterpret_cast<const char*>(f.p_), f.end_ - f.p_);
  }
  /// The next `n` bytes as fields of their own, taken off these.
  Fields Take(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - p_)) {
      bad_ = true;
      return Fields(end_, 0);
    }
    p_ += n;
    return Fields(p_ - n, static_cast<std::size_t>(n));
  }
  /// The last `n` bytes as fields of their own, taken off these.
  Fields TakeTail(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - p_)) {
      bad_ = true;
      return Fields(end_, 0);
    }
    end_ -= n;
    return Fields(end_, static_cast<std::size_t>(n));
  }
  bool Left() const { return p_ != end_; }
  bool Bad() const { return bad_; }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  bool bad_ = false;
};

// What the extra records of a file header say: whether its data is encrypted (bad records
// count as such) and whether it may be a link to another member (bad records count too).
struct Extras {
  bool encryptedOrBad = false;
  bool link = false;
};

Extras ReadExtras(Fields extra) {
  Extras e;
  while (extra.Left()) {
    const std::uint64_t size = extra.Vint();
    Fields record = extra.Take(size);
    const std::uint64_t type = record.Vint();
    if (extra.Bad() || size == 0 || record.Bad()) {
      e.encryptedOrBad = e.link = true;
      break;
    }
    if (type == kEncryptionRecord) e.encryptedOrBad = true;
    if (type == kRedirectionRecord) {
      const std::uint64_t how = record.Vint();
      if (how == kHardLink || how == kFileCopy || record.Bad()) e.link = true;
    }
  }
  return e;
}

void Walk5(Bytes& b, std::uint64_t start, Layout& l, const EachFile& each) {
  bool sawMain = false;
  bool ended = false;  // at the end block or the file's end, not stopped before
  for (std::uint64_t at = start + 8;;) {
    // The smallest header (the end block) takes 7 bytes: CRC, size, type, flags.
    const unsigned char* h = b.Get(at, 7);
    if (h == nullptr) {
      ended = at == b.Size();
      if (!ended || !sawMain) l.apart = false;
      l.endAt = at;
      break;
    }
    // The header's size: at most three bytes of a variable-length number.
    std::uint64_t size = 0;
    std::size_t len = 0;
    bool sized = false;
    while (len < 3 && !sized) {
      const unsigned char c = h[4 + len];
      size |= static_cast<std::uint64_t>(c & 0x7F) << (7 * len);
      ++len;
      sized = !(c & 0x80);
    }
    if (!sized || size < 2 || size > kMaxHeader5) {
      l.apart = false;
      break;
    }
    const std::uint64_t total = 4 + len + size;
    const unsigned char* p = b.Get(at, static_cast<std::size_t>(total));
    if (p == nullptr || Crc32(p + 4, static_cast<std::size_t>(len + size)) != Le32(p)) {
      l.apart = false;
      break;
    }
    Fields f(p + 4 + len, static_cast<std::size_t>(size));
    const std::uint64_t type = f.Vint();
    const std::uint64_t flags = f.Vint();
    const std::uint64_t extraSize = (flags & kHasExtra) ? f.Vint() : 0;
    const std::uint64_t dataSize = (flags & kHasData) ? f.Vint() : 0;
    const Fields extra = f.TakeTail(extraSize);
    if (f.Bad() || dataSize > b.Size()) {
      l.apart = false;
      break;
    }
    if (!sawMain && type != kMain5) l.apart = false;
    if (type == kMain5) {
      if (sawMain || (f.Vint() & (kVolume5 | kSolid5)) || f.Bad()) l.apart = false;
      sawMain = true;
      l.headEnd = at + total;
    } else if (type == kFile5) {
      FileBlock fb;
      fb.at = at;
      fb.headerSize = total;
      fb.dataSize = dataSize;
      const std::uint64_t fileFlags = f.Vint();
      fb.size = f.Vint();
      fb.sizeKnown = !(fileFlags & kSizeUnknown);
      fb.isDirectory = fileFlags & kDirectory5;
      f.Vint();  // attributes
      if (fileFlags & kHasTime) f.U32();
      fb.hasCrc = fileFlags & kHasCrc;
      if (fb.hasCrc) fb.crc = f.U32();
      const std::uint64_t compression = f.Vint();
      fb.stored = (compression & (kVersion5 | kMethod5)) == 0;
      f.Vint();  // host system
      fb.name = f.Bytes(f.Vint());
      if (f.Bad()) {
        l.apart = false;
        break;
      }
      const Extras extras = ReadExtras(extra);
      if ((flags & kSplit5) || (compression & kSolidFile5) || extras.encryptedOrBad) {
        l.apart = false;
      }
      if (extras.link) l.links = true;
      Keep(l, fb, each);
    } else if (type == kService5) {
      if (flags & kSplit5) l.apart = false;
    } else if (type == kEnd5) {
      if ((f.Vint() & kMoreVolumes) || f.Bad()) l.apart = false;
      l.endAt = at;
      l.endSize = total;
      ended = true;
      break;
    } else {
      // Encrypted headers, or a kind of header we do not know: nothing more to walk.
      l.apart = false;
      break;
    }
    at += total + dataSize;
  }
  // Past where the walk stopped, any member may be a link.
  if (!ended) l.links = true;
}

Layout Walk(Bytes& b, std::uint64_t start, const EachFile& each) {
  Layout l;
  const unsigned char* sig = b.Get(start, 8);
  if (sig == nullptr) return l;
  l.apart = true;
  if (std::memcmp(sig, "Rar!\x1a\x07\x00", 7) == 0) {
    l.version = 4;
    Walk4(b, start, l, each);
  } else if (std::memcmp(sig, "Rar!\x1a\x07\x01\x00", 8) == 0) {
    l.version = 5;
    Walk5(b, start, l, each);
  } else {
    l.apart = false;
  }
  if (!l.apart) l.files.clear();
  return l;
}

}  // namespace

Layout ReadLayout(int fd, std::uint64_t start, const EachFile& each) {
  FileBytes b(fd);
  return Walk(b, start, each);
}

Layout ReadLayout(const unsigned char* data, std::size_t size, std::uint64_t start,
                  const EachFile& each) {
  MemoryBytes b(data, size);
  return Walk(b, start, each);
}

}  // namespace engine::rar
