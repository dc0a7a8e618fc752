#include "cab_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cab_checksum.h"
#include "fd_io.h"
#include "lha/lha_header.h"
#include "stream_codecs.h"

namespace engine {

namespace {

// The cabinet header (CFHEADER) and what follows it.
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFilesAt = 16;      // u32: the file table's offset
constexpr std::size_t kFoldersCountAt = 26;  // u16
constexpr std::size_t kFilesCountAt = 28;    // u16
constexpr std::size_t kFlagsAt = 30;         // u16
constexpr std::uint16_t kPrevCabinet = 0x0001, kNextCabinet = 0x0002, kReserve = 0x0004;
// A folder entry (CFFOLDER): first data block's offset u32, block count u16, method u16.
constexpr std::size_t kFolderSize = 8;
constexpr std::uint16_t kStored = 0, kMszip = 1;
// A file entry (CFFILE): size u32, offset in the folder u32, folder u16, date u16, time u16,
// attributes u16, then the NUL-ended name.
constexpr std::size_t kFileFixed = 16;
constexpr std::size_t kMaxName = 256;
constexpr std::uint16_t kReadOnly = 0x01;
// A data block (CFDATA): checksum u32, stored size u16, decoded size u16, then its data.
constexpr std::size_t kBlockHeader = 8;

std::uint32_t Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// One folder's uncompressed data, decoded block by block as its members are read in order.
// Used by one thread at a time (ParallelSource keeps the members of one stream in order).
class CabSource::FolderStream {
 public:
  FolderStream(int fd, const Folder& folder)
      : fd_(fd), mszip_(folder.mszip), at_(folder.firstBlock), left_(folder.blocks) {}

  // Delivers the folder's bytes [from, from + size) to `sink` (offsets counted from `from`);
  // End also when the folder's data ends before them (the engine tells the member short).
  ReadStatus Read(std::uint64_t from, std::uint64_t size, const BlockSink& sink,
                  std::string& error, int& code) {
    if (size == 0) return ReadStatus::End;
    if (failed_ != ReadStatus::End) return Failed(error, code);
    if (from < blockStart_) {
      // Members are checked to come in order in their folder: never here.
      error = "internal error: a folder read backwards";
      code = kErrInternal;
      return ReadStatus::Fatal;
    }
    const std::uint64_t end = from + size;
    for (std::uint64_t pos = from; pos < end;) {
      if (pos >= blockStart_ + blockLen_) {
        if (left_ == 0) return ReadStatus::End;
        if (!NextBlock(pos)) return Failed(error, code);
        continue;
      }
      const std::size_t skip = static_cast<std::size_t>(pos - blockStart_);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blockLen_ - skip, end - pos));
      if (!sink(block_ + skip, n, pos - from)) return ReadStatus::Stopped;
      pos += n;
    }
    return ReadStatus::End;
  }

 private:
  ReadStatus Failed(std::string& error, int& code) const {
    error = failure_;
    code = failCode_;
    return failed_;
  }

  bool Fail(ReadStatus status, int code, std::string why) {
    failed_ = status;
    failCode_ = code;
    failure_ = std::move(why);
    return false;
  }

  // Moves to the next data block; a stored block wholly before `wanted` is passed over
  // unread. False (the folder failed for good) on damage.
  bool NextBlock(std::uint64_t wanted) {
    blockStart_ += blockLen_;
    blockLen_ = 0;
    unsigned char h[kBlockHeader];
    if (!ReadAt(fd_, h, sizeof h, at_)) return Ends();
    const std::size_t stored = Get16(h + 4), size = Get16(h + 6);
    if (size == 0 || size > MszipDecoder::kMaxBlock || (!mszip_ && stored != size)) {
      return Fail(ReadStatus::ItemError, kErrFormat, "a data block is damaged");
    }
    const std::uint64_t data = at_ + kBlockHeader;
    at_ = data + stored;
    --left_;
    if (!mszip_ && blockStart_ + size <= wanted) {
      blockLen_ = size;
      block_ = nullptr;
      return true;
    }
    raw_.resize(stored);
    if (stored > 0 && !ReadAt(fd_, raw_.data(), stored, data)) return Ends();
    const std::uint32_t sum = Get32(h);
    if (sum != 0 && CabChecksum(h + 4, 4, CabChecksum(raw_.data(), stored, 0)) != sum) {
      return Fail(ReadStatus::ItemError, kErrCrc, "checksum mismatch in a data block");
    }
    if (!mszip_) {
      block_ = raw_.data();
    } else {
      if (!decoder_) decoder_ = std::make_unique<MszipDecoder>();
      std::string why;
      block_ = stored >= 2 && raw_[0] == 'C' && raw_[1] == 'K'
                   ? decoder_->Block(raw_.data() + 2, stored - 2, size, why)
                   : nullptr;
      if (block_ == nullptr) return Fail(ReadStatus::ItemError, kErrFormat, "MSZIP data is corrupt");
    }
    blockLen_ = size;
    return true;
  }

  // The file ends inside a block (or cannot be read on).
  bool Ends() { return Fail(ReadStatus::ItemError, kErrTruncated, "the cabinet ends early"); }

  int fd_;
  bool mszip_;
  std::uint64_t at_;            // file offset of the next data block
  std::uint32_t left_;          // data blocks not read yet
  std::uint64_t blockStart_ = 0;  // the current block's place in the folder's data
  std::size_t blockLen_ = 0;
  const std::uint8_t* block_ = nullptr;
  std::vector<std::uint8_t> raw_;
  std::unique_ptr<MszipDecoder> decoder_;
  ReadStatus failed_ = ReadStatus::End;  // else how the folder failed, for every later member
  int failCode_ = kErrFormat;
  std::string failure_;
};

namespace {

// One member's data, a piece of its folder's stream.
class CabMemberData : public BasicItemData {
 public:
  CabMemberData(std::shared_ptr<CabSource::FolderStream> stream, const CabSource::Member& m)
      : stream_(std::move(stream)), from_(m.offset), size_(m.size) {}
  ReadStatus ReadData(const BlockSink& sink) override {
    return stream_->Read(from_, size_, sink, error_, errorCode_);
  }
  const void* SharedStream() const override { return stream_.get(); }

 private:
  std::shared_ptr<CabSource::FolderStream> stream_;
  std::uint64_t from_, size_;
};

}  // namespace

bool CabSource::Open(const std::string& path, std::uint64_t offset) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("cannot open the archive: ") + std::strerror(errno);
    errorCode_ = kErrOpen;
    return false;
  }
  if (ReadTables(offset)) return true;
  folders_.clear();
  members_.clear();
  members_.shrink_to_fit();
  close(fd_);
  fd_ = -1;
  if (makeFallback_ == nullptr) {
    error_ = "not a cabinet this reader reads";
    return false;
  }
  fallback_ = makeFallback_();
  return fallback_->Open(path, offset);
}

bool CabSource::ReadTables(std::uint64_t offset) {
  unsigned char h[kHeaderSize];
  if (!ReadAt(fd_, h, sizeof h, offset) || std::memcmp(h, "MSCF", 4) != 0) return false;
  const std::uint32_t flags = Get16(h + kFlagsAt);
  const std::uint32_t folderCount = Get16(h + kFoldersCountAt);
  const std::uint32_t fileCount = Get16(h + kFilesCountAt);
  if ((flags & (kPrevCabinet | kNextCabinet | kReserve)) != 0) return false;
  std::vector<unsigned char> table(folderCount * kFolderSize);
  if (!table.empty() && !ReadAt(fd_, table.data(), table.size(), offset + kHeaderSize)) return false;
  for (std::uint32_t i = 0; i < folderCount; ++i) {
    const unsigned char* f = table.data() + i * kFolderSize;
    const std::uint32_t method = Get16(f + 6);
    if (method != kStored && method != kMszip) return false;
    folders_.push_back(Folder{offset + Get32(f), Get16(f + 4), method == kMszip});
  }
  // The file table, read whole: at most 65,535 entries of at most 273 bytes.
  const off_t fileSize = lseek(fd_, 0, SEEK_END);
  const std::uint64_t filesAt = offset + Get32(h + kFilesAt);
  if (fileSize < 0 || filesAt > static_cast<std::uint64_t>(fileSize)) return false;
  table.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(fileSize) - filesAt, fileCount * (kFileFixed + kMaxName + 1))));
  if (!ReadAt(fd_, table.data(), table.size(), filesAt)) return false;
  members_.reserve(fileCount);
  std::vector<std::uint64_t> reached(folderCount, 0);  // each folder's data used so far
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < fileCount; ++i) {
    if (table.size() - at <= kFileFixed) return false;
    const unsigned char* e = table.data() + at;
    const char* name = reinterpret_cast<const char*>(e + kFileFixed);
    const std::size_t len = strnlen(name, std::min(table.size() - at - kFileFixed, kMaxName + 1));
    if (len == 0 || len > kMaxName || at + kFileFixed + len >= table.size()) return false;
    Member m;
    m.size = Get32(e);
    m.offset = Get32(e + 4);
    m.folder = static_cast<std::uint16_t>(Get16(e + 8));
    m.date = static_cast<std::uint16_t>(Get16(e + 10));
    m.time = static_cast<std::uint16_t>(Get16(e + 12));
    m.attributes = static_cast<std::uint16_t>(Get16(e + 14));
    m.rawName.assign(name, len);
    // Members in order in their folder, apart (a folder is decoded only forwards); a member
    // continued from or into another cabinet names no folder of this one.
    if (m.folder >= folderCount || m.offset < reached[m.folder]) return false;
    reached[m.folder] = static_cast<std::uint64_t>(m.offset) + m.size;
    members_.push_back(std::move(m));
    at += kFileFixed + len + 1;
  }
  streams_.resize(folderCount);
  return true;
}

ReadStatus CabSource::Next(Entry& entry) {
  if (fallback_) return fallback_->Next(entry);
  if (next_ >= members_.size()) return ReadStatus::End;
  const Member& m = members_[next_++];
  entry = Entry{};
  Item& item = entry.item;
  item.name = names_.Decode(m.rawName);
  entry.kind = EntryKind::File;
  item.size = m.size;
  entry.sizeKnown = true;
  item.mtime = lha::FromDosTime(static_cast<std::uint32_t>(m.date) << 16 | m.time);
  entry.hasMtime = true;
  // As extraction has always given them (through libarchive): the executable flag unused.
  item.mode = (m.attributes & kReadOnly) != 0 ? 0555 : 0666;
  item.method = folders_[m.folder].mszip ? "MSZIP" : "stored";
  return ReadStatus::Ok;
}

std::unique_ptr<ItemData> CabSource::DetachData() {
  if (fallback_) return fallback_->DetachData();
  if (next_ == 0) return nullptr;
  const Member& m = members_[next_ - 1];
  std::shared_ptr<FolderStream>& stream = streams_[m.folder];
  if (!stream) stream = std::make_shared<FolderStream>(fd_, folders_[m.folder]);
  return std::make_unique<CabMemberData>(stream, m);
}

}  // namespace engine
