#include "zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cores.h"
#include "crc32.h"
#include "fd_io.h"
#include "lha/lha_header.h"
#include "lha/lha_header_writer.h"
#include "names.h"
#include "platform/mbcs.h"
#include "selection.h"
#include "zip_compressor.h"
#include "zip_directory.h"
#include "zip_sfx.h"

namespace engine {

namespace {

constexpr std::uint64_t kProgressStep = 1 << 20;
constexpr int kDefaultLevel = 6;  // zip's own default
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kEndSize = 22;
constexpr std::uint16_t kStored = 0, kDeflated = 8;
constexpr std::uint16_t kUtf8Flag = 0x800, kDescribedFlag = 8;
constexpr std::uint16_t kZip64Id = 1, kExtendedTimeId = 0x5455;
// Unix, as made by a 6.3 writer: readers take the permissions from the upper half of the
// external attributes only from a Unix maker.
constexpr std::uint16_t kMadeBy = 3 << 8 | 63;
constexpr std::uint32_t kDosDirectory = 0x10;
// A size or offset from here on is in the ZIP64 field; so is a count from 0xFFFF on.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint64_t kMax16 = 0xFFFFu;

// Each field appended whole: a directory entry is a few dozen of them, once per member.
void Put16(std::string& out, std::uint32_t v) {
  const char b[] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.append(b, sizeof b);
}
void Put32(std::string& out, std::uint64_t v) {
  const char b[] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                    static_cast<char>(v >> 24)};
  out.append(b, sizeof b);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, v);
  Put32(out, v >> 32);
}

std::string WriteFailure(int error) {
  return std::string("cannot write the new archive: ") + std::strerror(error);
}

// The new archive's bytes on their way to the file, gathered into large writes. A member's
// local header may be filled in after its data (Patch), and a member's data taken back to be
// written again stored (Rewind).
class Output {
 public:
  static constexpr std::size_t kCapacity = 1 << 20;

  explicit Output(int fd) : fd_(fd) { buf_.reserve(kCapacity); }

  std::uint64_t Tell() const { return base_ + buf_.size(); }
  /// Appends `n` bytes; false (errno set) when the file refuses them.
  bool Write(const void* data, std::size_t n) {
    if (n == 0) return true;
    if (buf_.size() + n > kCapacity && !Flush()) return false;
    if (n >= kCapacity) {
      if (!WriteAllAt(fd_, data, n, base_)) return false;
      base_ += n;
      return true;
    }
    const char* p = static_cast<const char*>(data);
    buf_.insert(buf_.end(), p, p + n);
    return true;
  }
  bool Write(const std::string& s) { return Write(s.data(), s.size()); }
  /// Writes `s` over what was written at `at` (up to the end).
  bool Patch(std::uint64_t at, const std::string& s) {
    const char* p = s.data();
    std::size_t n = s.size();
    if (at < base_) {
      const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(n, base_ - at));
      if (!WriteAllAt(fd_, p, head, at)) return false;
      p += head;
      n -= head;
      at += head;
    }
    if (n > 0) std::memcpy(buf_.data() + (at - base_), p, n);
    return true;
  }
  /// Forgets what was written from `at` on.
  void Rewind(std::uint64_t at) {
    if (at >= base_) {
      buf_.resize(static_cast<std::size_t>(at - base_));
    } else {
      buf_.clear();
      base_ = at;
    }
  }
  /// Appends `size` bytes of `in` from `offset`; false with `readFailed` telling whether
  /// reading `in` (errno set) or writing failed.
  bool Copy(int in, std::uint64_t offset, std::uint64_t size, bool& readFailed) {
    readFailed = false;
    while (size > 0) {
      if (buf_.size() == kCapacity && !Flush()) return false;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kCapacity - buf_.size()));
      const std::size_t old = buf_.size();
      buf_.resize(old + n);
      if (!ReadAt(in, buf_.data() + old, n, offset)) {
        buf_.resize(old);
        readFailed = true;
        if (errno == 0) errno = EIO;
        return false;
      }
      offset += n;
      size -= n;
    }
    return true;
  }
  bool Flush() {
    if (!buf_.empty() && !WriteAllAt(fd_, buf_.data(), buf_.size(), base_)) return false;
    base_ += buf_.size();
    buf_.clear();
    return true;
  }
  /// Writes out what is gathered and cuts the file where the archive ends.
  bool Finish() { return Flush() && ::ftruncate(fd_, static_cast<off_t>(base_)) == 0; }

 private:
  int fd_;
  std::vector<char> buf_;
  std::uint64_t base_ = 0;  // file offset of buf_[0]
};

// The central directory while the members are written: its entries gathered in memory up
// to a few megabytes, the rest in an unlinked scratch file beside the archive, so that the
// memory does not grow with the number of members.
class CentralDirectory {
 public:
  static constexpr std::size_t kHeld = 4 << 20;

  explicit CentralDirectory(std::string folder) : folder_(std::move(folder)) {}
  ~CentralDirectory() {
    if (spill_ >= 0) ::close(spill_);
  }
  CentralDirectory(const CentralDirectory&) = delete;
  CentralDirectory& operator=(const CentralDirectory&) = delete;

  /// Adds an entry; false (errno set) when the scratch file refuses it.
  bool Add(const std::string& entry) {
    held_ += entry;
    size_ += entry.size();
    ++count_;
    if (held_.size() < kHeld) return true;
    if (spill_ < 0 && !OpenSpill()) return false;
    if (!WriteAllAt(spill_, held_.data(), held_.size(), spilled_)) return false;
    spilled_ += held_.size();
    held_.clear();
    return true;
  }
  std::uint64_t Count() const { return count_; }
  std::uint64_t Size() const { return size_; }
  /// Appends the whole directory to `out`; false (errno set) on a failure.
  bool WriteTo(Output& out) {
    bool readFailed = false;
    return (spilled_ == 0 || out.Copy(spill_, 0, spilled_, readFailed)) && out.Write(held_);
  }

 private:
  bool OpenSpill() {
    spill_ = OpenScratchFile(folder_, ".pukonpa-directory-");
    return spill_ >= 0;
  }

  std::string folder_;
  std::string held_;
  int spill_ = -1;
  std::uint64_t spilled_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t count_ = 0;
};

// A directory entry's fields, the ZIP64 ones in their full width.
struct CentralFields {
  std::uint16_t madeBy = kMadeBy;
  std::uint16_t needed = 10;
  std::uint16_t flags = 0;
  std::uint16_t method = kStored;
  std::uint32_t dosTime = 0;  // date in the upper half
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint16_t internal = 0;
  std::uint32_t external = 0;
  std::uint64_t offset = 0;
  std::string_view name;
  std::string_view extra;    // without a ZIP64 field: that is made here
  std::string_view comment;
};

// The entry's bytes: the fields that overflow 32 bits in a ZIP64 field, in the order the
// format gives (size, compressed size, offset).
void AppendCentral(std::string& out, const CentralFields& f) {
  const bool bigSize = f.size >= kMax32, bigCompressed = f.compressed >= kMax32,
             bigOffset = f.offset >= kMax32;
  const std::size_t zip64 = (bigSize + bigCompressed + bigOffset) * 8;
  Put32(out, kCentralSig);
  Put16(out, f.madeBy);
  Put16(out, zip64 ? std::max<std::uint16_t>(f.needed, 45) : f.needed);
  Put16(out, f.flags);
  Put16(out, f.method);
  Put32(out, f.dosTime);
  Put32(out, f.crc);
  Put32(out, bigCompressed ? kMax32 : f.compressed);
  Put32(out, bigSize ? kMax32 : f.size);
  Put16(out, static_cast<std::uint32_t>(f.name.size()));
  Put16(out, static_cast<std::uint32_t>(f.extra.size() + (zip64 ? 4 + zip64 : 0)));
  Put16(out, static_cast<std::uint32_t>(f.comment.size()));
  Put16(out, 0);  // disk
  Put16(out, f.internal);
  Put32(out, f.external);
  Put32(out, bigOffset ? kMax32 : f.offset);
  out += f.name;
  if (zip64) {
    Put16(out, kZip64Id);
    Put16(out, static_cast<std::uint32_t>(zip64));
    if (bigSize) Put64(out, f.size);
    if (bigCompressed) Put64(out, f.compressed);
    if (bigOffset) Put64(out, f.offset);
  }
  out += f.extra;
  out += f.comment;
}

// A new member's local header. With `zip64` its sizes are in a ZIP64 field (decided before
// the data is written, so that the header keeps its length when they are filled in).
void AppendLocal(std::string& out, const CentralFields& f, bool zip64) {
  Put32(out, kLocalSig);
  Put16(out, zip64 ? 45 : f.needed);
  Put16(out, f.flags);
  Put16(out, f.method);
  Put32(out, f.dosTime);
  Put32(out, f.crc);
  Put32(out, zip64 ? kMax32 : f.compressed);
  Put32(out, zip64 ? kMax32 : f.size);
  Put16(out, static_cast<std::uint32_t>(f.name.size()));
  Put16(out, static_cast<std::uint32_t>(f.extra.size() + (zip64 ? 20 : 0)));
  out += f.name;
  if (zip64) {
    Put16(out, kZip64Id);
    Put16(out, 16);
    Put64(out, f.size);
    Put64(out, f.compressed);
  }
  out += f.extra;
}

// The fields of an entry of an existing archive's directory (`entry` as ForEachZipEntry
// gives it), with the ZIP64 field's values and without that field; false when damaged.
bool ReadCentral(const std::vector<unsigned char>& entry, CentralFields& f,
                 std::string& extra) {
  const unsigned char* e = entry.data();
  f.madeBy = static_cast<std::uint16_t>(ZipGet16(e + 4));
  f.needed = static_cast<std::uint16_t>(ZipGet16(e + 6));
  f.flags = static_cast<std::uint16_t>(ZipGet16(e + 8));
  f.method = static_cast<std::uint16_t>(ZipGet16(e + 10));
  f.dosTime = ZipGet32(e + 12);
  f.crc = ZipGet32(e + 16);
  f.compressed = ZipGet32(e + 20);
  f.size = ZipGet32(e + 24);
  f.internal = static_cast<std::uint16_t>(ZipGet16(e + 36));
  f.external = ZipGet32(e + 38);
  f.offset = ZipGet32(e + 42);
  const std::size_t nameSize = ZipGet16(e + 28), extraSize = ZipGet16(e + 30);
  const std::size_t x = kZipCentralSize + nameSize, xEnd = x + extraSize;
  f.name = std::string_view(reinterpret_cast<const char*>(e) + kZipCentralSize, nameSize);
  f.comment = std::string_view(reinterpret_cast<const char*>(e) + xEnd, ZipGet16(e + 32));
  extra.clear();
  for (std::size_t at = x; at < xEnd;) {
    if (at + 4 > xEnd) return false;
    const std::size_t len = ZipGet16(e + at + 2);
    if (at + 4 + len > xEnd) return false;
    if (ZipGet16(e + at) == kZip64Id) {
      const unsigned char* p = e + at + 4;
      const unsigned char* end = p + len;
      for (std::uint64_t* v : {&f.size, &f.compressed, &f.offset}) {
        if (*v != kMax32) continue;
        if (p + 8 > end) return false;
        *v = ZipGet64(p);
        p += 8;
      }
    } else {
      extra.append(reinterpret_cast<const char*>(e) + at, 4 + len);
    }
    at += 4 + len;
  }
  return f.size != kMax32 && f.compressed != kMax32 && f.offset != kMax32;
}

// When a member of an existing archive was last changed: its extended timestamp, else its
// DOS time.
std::int64_t MemberTime(const CentralFields& f, std::string_view extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data()) + at;
    const std::size_t len = ZipGet16(p + 2);
    if (ZipGet16(p) == kExtendedTimeId && len >= 5 && at + 4 + len <= extra.size() && (p[4] & 1)) {
      return static_cast<std::int32_t>(ZipGet32(p + 5));
    }
    at += 4 + len;
  }
  return lha::FromDosTime(f.dosTime);
}

// A member's name as our readers decode it: UTF-8 when flagged or plain ASCII, else the
// engine's rule for unflagged names.
std::string MemberName(const CentralFields& f, NameDecoder& names) {
  const bool ascii = std::all_of(f.name.begin(), f.name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if ((f.flags & kUtf8Flag) || ascii) return CleanDecodedName(f.name);
  return names.Decode(f.name);
}

// Whether a member is a folder: its name ends with a slash, or its attributes say so (the
// Unix ones from a Unix maker, else the DOS ones).
bool MemberIsFolder(const CentralFields& f) {
  if (!f.name.empty() && (f.name.back() == '/' || f.name.back() == '\\')) return true;
  if (f.madeBy >> 8 == 3 && (f.external >> 16) != 0) return ((f.external >> 16) & S_IFMT) == S_IFDIR;
  return (f.external & kDosDirectory) != 0;
}

// The sources by stored name, for matching the members of an existing archive: each
// source's index beside the top half of its name's hash, grouped by the hash's top bits,
// and where each group begins. About 9 bytes per source; a name is compared in the list
// (which may have to read it back from its scratch file) only when 32 bits of the hash
// agree.
class SourceIndex {
 public:
  static constexpr std::size_t kNone = SIZE_MAX;

  /// Takes the name of the source at the next index (0, 1, ...).
  void Add(std::string_view name) {
    if (size_ % kBlock == 0) blocks_.emplace_back(new std::uint64_t[kBlock]);
    blocks_.back()[size_ % kBlock] = Top(Hash(name)) << 32 | size_;
    ++size_;
  }
  /// Groups what was added; call once, before Find, with the list the sources are in.
  void Finish(const PackSourceList& list) {
    list_ = &list;
    while (bits_ < 30 && (std::size_t{1} << bits_) < size_ / 4) ++bits_;
    starts_.assign((std::size_t{1} << bits_) + 1, 0);
    for (std::size_t k = 0; k < size_; ++k) ++starts_[Bucket(Entry(k)) + 1];
    for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
    // Each entry swapped into its group in place, then each group sorted, so that
    // the first source of a name is found first.
    std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
    std::vector<std::uint64_t> group;
    for (std::size_t b = 0; b + 1 < starts_.size(); ++b) {
      while (next[b] < starts_[b + 1]) {
        std::uint64_t e = Entry(next[b]);
        for (std::size_t to = Bucket(e); to != b; to = Bucket(e)) std::swap(e, Entry(next[to]++));
        Entry(next[b]++) = e;
      }
      // A group holds a few entries, or many of names made to share their hash's top bits.
      if (starts_[b + 1] - starts_[b] < 2) continue;
      group.clear();
      for (std::size_t k = starts_[b]; k < starts_[b + 1]; ++k) group.push_back(Entry(k));
      std::sort(group.begin(), group.end());
      for (std::size_t k = starts_[b]; k < starts_[b + 1]; ++k) Entry(k) = group[k - starts_[b]];
    }
  }
  std::size_t Find(std::string_view name) const {
    const std::uint64_t top = Top(Hash(name));
    const std::size_t bucket = Bucket(top << 32);
    for (std::size_t k = starts_[bucket]; k < starts_[bucket + 1]; ++k) {
      const std::uint64_t e = Entry(k);
      if (e >> 32 != top) continue;
      const std::size_t i = e & 0xFFFFFFFFu;
      if (list_->Name(i) == name) return i;
    }
    return kNone;
  }

 private:
  static std::uint64_t Hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  static std::uint64_t Top(std::uint64_t hash) { return hash >> 32; }
  std::size_t Bucket(std::uint64_t entry) const {
    return bits_ == 0 ? 0 : static_cast<std::size_t>(entry >> (64 - bits_));
  }

  // The entries in blocks, so that the index does not copy itself as it grows.
  static constexpr std::size_t kBlock = 1 << 14;
  std::uint64_t& Entry(std::size_t k) const { return blocks_[k / kBlock][k % kBlock]; }

  const PackSourceList* list_ = nullptr;
  unsigned bits_ = 0;  // of the hash that choose a group
  // Top half of the name's hash << 32 | index, in blocks.
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
  std::size_t size_ = 0;
  std::vector<std::uint32_t> starts_;  // per group: where its entries begin
};

// The folder of a file: its scratch files go there.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A source is newer than a member when its time is later by more than the two seconds
// that a DOS time may round away.
bool Newer(std::int64_t source, std::int64_t member) { return source > member + 1; }

// What becomes of each member of the existing archive, and which sources are new members:
// all that is held per member and per source while the archive is written (4 bytes per
// member, 1 bit per source).
struct Plan {
  static constexpr std::uint32_t kKeep = UINT32_MAX;
  static constexpr std::uint32_t kDrop = UINT32_MAX - 1;
  std::vector<std::uint32_t> fate;  // per member: kKeep, kDrop or the source replacing it
  std::vector<bool> added;          // per source: written as a new member at the end

  /// Calls `each` with the source of every member written from a file or folder, in the
  /// order of the new archive (replacements in their members' places, then the new ones),
  /// until it answers false.
  template <typename Each>
  void ForEachSource(Each&& each) const {
    for (const std::uint32_t f : fate) {
      if (f < kDrop && !each(static_cast<std::size_t>(f))) return;
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
      if (added[i] && !each(i)) return;
    }
  }
};

class ZipWriter : public Writer {
 public:
  WriteResult Write(const PackJob& job, const std::string& tempPath) override;
  bool Check(const std::string& tempPath, std::uint64_t members, std::string& why) override;
  // A new archive is written as the disk is walked, with a bounded window of sources ahead
  // of the writer for the workers that deflate ahead. An existing archive's members are
  // matched with the sources by name, so its walk is gathered into a list first.
  bool Walks() const override { return true; }
  // The names as the plan matches them with the sources, read from the directory alone.
  void ForEachMemberName(const Request& request,
                         const std::function<bool(const std::string&)>& each) const override;
};

// One request's writing: the plan, the members one by one, the directory and its end.
class Writing {
 public:
  // `index`: the sources' names, added as the sources were (else made from the list).
  Writing(const PackJob& job, const std::string& tempPath, int outFd, SourceIndex* index = nullptr)
      : job_(job),
        index_(index),
        req_(job.request),
        sources_(job.sources),
        out_(outFd),
        central_(FolderOf(tempPath)),
        level_(Level(req_)) {}
  ~Writing() {
    if (readFd_ >= 0) ::close(readFd_);
    if (deflating_) deflateEnd(&z_);
  }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

  WriteResult Run();
  /// A new archive written from job.walk: each source is written once the window ahead of
  /// it is full, the rest when the walk ends.
  WriteResult RunWalk();

 private:
  // The sources found and not yet written, at most this many and this many bytes of files
  // deflated ahead (one file always fits): enough to keep the workers busy, and nothing
  // held that grows with the number of sources.
  static constexpr std::size_t kWindow = 4096;
  static constexpr std::uint64_t kWindowBytes = 16 << 20;

  static int Level(const Request& req) {
    if (req.pack.method == "store") return 0;
    return req.pack.level < 0 ? kDefaultLevel : std::min(req.pack.level, 9);
  }
  // Small files go to the workers that deflate ahead (only files have a size).
  bool Ahead(std::uint64_t size) const {
    return level_ > 0 && size > 0 && size <= ZipCompressor::kLargest;
  }
  // The next source for the workers, in the order of the new archive; called by one worker
  // at a time.
  std::size_t NextAhead() {
    for (;;) {
      std::size_t i;
      if (aheadMember_ < plan_.fate.size()) {
        const std::uint32_t f = plan_.fate[aheadMember_++];
        if (f >= Plan::kDrop) continue;
        i = f;
      } else {
        i = aheadSource_++;
        if (!plan_.added[i]) continue;
      }
      if (Ahead(ahead_->Size(i))) return i;
    }
  }

  bool Fail(int code, std::string why) {
    if (result_.code == kOk) {
      result_.code = code;
      result_.error = std::move(why);
    }
    return false;
  }
  bool WriteFailed() { return Fail(kErrWrite, WriteFailure(errno)); }

  // Takes a source the walk found into the window, writing the oldest ones to make room.
  bool Feed(const PackSource& s);
  // Writes the oldest source of the window.
  bool WriteOldest();
  bool OpenExisting();
  bool MakePlan();
  bool CopyMember(const std::vector<unsigned char>& entry);
  bool AddSource(std::size_t source);
  bool AddFolder(const PackSource& s);
  bool AddFile(const PackSource& s);
  bool StreamFile(const PackSource& s, int fd, CentralFields& f, std::uint64_t headerAt,
                  const Item& item);
  bool FinishArchive();

  const PackJob& job_;
  SourceIndex* const index_;
  const Request& req_;
  const PackSourceList& sources_;
  Output out_;
  CentralDirectory central_;
  const int level_;
  WriteResult result_;
  Plan plan_;
  int readFd_ = -1;
  ZipDirectory dir_;
  std::uint64_t shift_ = 0;   // added to a recorded offset gives where it is in the file
  std::uint64_t prefix_ = 0;  // a self-extractor's program in front of the archive
  std::uint64_t copied_ = 0;  // bytes of kept members copied so far
  std::string comment_;       // the existing archive's
  PackSource source_;  // refilled for each source: its strings keep their room
  std::string header_, entry_, extra_, keptExtra_;
  std::vector<char> in_, deflated_;
  z_stream z_{};
  bool deflating_ = false;
  std::size_t aheadMember_ = 0, aheadSource_ = 0;  // NextAhead's place
  std::unique_ptr<PackSourceList::Reader> ahead_;  // the sources as the workers read them
  std::unique_ptr<ZipCompressor> compressor_;
  std::size_t ticket_ = 0;  // the next one taken
  // RunWalk's window: a ring of sources whose strings keep their room from round to round.
  std::vector<PackSource> window_;
  std::size_t oldest_ = 0, held_ = 0;
  std::uint64_t heldAhead_ = 0;  // bytes of the held files deflated ahead
};

bool Writing::OpenExisting() {
  readFd_ = ::open(req_.archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (readFd_ < 0) {
    return Fail(kErrOpen, "cannot read " + req_.archive + ": " + std::strerror(errno));
  }
  std::string why;
  if (!FindZipDirectory(readFd_, dir_, why) || !ZipPrefix(readFd_, prefix_, why)) {
    return Fail(kErrFormat, "cannot read " + req_.archive + " as a ZIP archive: " + why);
  }
  shift_ = dir_.At() - dir_.offset;
  unsigned char end[kEndSize];
  if (!ReadAt(readFd_, end, sizeof end, dir_.endAt)) {
    return Fail(kErrFormat, "cannot read " + req_.archive + " as a ZIP archive");
  }
  comment_.resize(ZipGet16(end + 20));
  if (!comment_.empty() && !ReadAt(readFd_, comment_.data(), comment_.size(), dir_.endAt + kEndSize)) {
    comment_.clear();
  }
  return true;
}

bool Writing::MakePlan() {
  const bool deleting = req_.command == Command::Delete;
  const PackMode mode = job_.keepExisting ? req_.pack.mode : PackMode::Create;
  plan_.added.assign(sources_.size(), mode != PackMode::Freshen);
  if (readFd_ < 0) return true;
  plan_.fate.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(dir_.entries, 1 << 20)));
  SourceIndex listed;
  SourceIndex* byName = index_;
  if (!deleting && !byName) {
    byName = &listed;
    for (std::size_t i = 0; i < sources_.size(); ++i) listed.Add(sources_.Name(i));
  }
  if (byName) byName->Finish(sources_);
  std::optional<Selector> selector;
  if (deleting) selector.emplace(req_.select);
  std::vector<bool> matched(sources_.size(), false);
  NameDecoder names;
  CentralFields f;
  std::string why;
  const bool ok = ForEachZipEntry(
      readFd_, dir_,
      [&](std::vector<unsigned char>& entry) {
        if (!ReadCentral(entry, f, keptExtra_)) {
          why = "the ZIP directory is damaged";
          return false;
        }
        std::uint32_t fate = Plan::kKeep;
        std::string name = MemberName(f, names);
        if (deleting) {
          // Naming no member removes none (not all).
          if (!req_.select.patterns.empty() && selector->Selects(name)) {
            job_.context.Line("removed: " + name);
            ++result_.removed;
            fate = Plan::kDrop;
          }
        } else {
          if (!name.empty() && name.back() == '/') name.pop_back();
          const std::size_t i = byName->Find(name);
          if (i != SourceIndex::kNone && !matched[i]) {
            // The first member of the name is the one a source replaces; the source is
            // no new member either way.
            matched[i] = true;
            plan_.added[i] = false;
            const bool replace = mode == PackMode::Add || mode == PackMode::Create ||
                                 Newer(sources_.Mtime(i), MemberTime(f, keptExtra_));
            if (replace && sources_.Kind(i) != EntryKind::Directory) fate = static_cast<std::uint32_t>(i);
          }
        }
        if (fate == Plan::kKeep && req_.pack.archiveTimeFromNewest) {
          result_.newestMtime = std::max(result_.newestMtime, MemberTime(f, keptExtra_));
        }
        plan_.fate.push_back(fate);
        return true;
      },
      why);
  if (!ok) return Fail(kErrFormat, "cannot read " + req_.archive + " as a ZIP archive: " + why);
  return true;
}

// A member of the existing archive copied as it is (local header, data and the descriptor
// after it, if any), its directory entry made anew with its new offset.
bool Writing::CopyMember(const std::vector<unsigned char>& entry) {
  CentralFields f;
  if (!ReadCentral(entry, f, keptExtra_)) return Fail(kErrFormat, "the ZIP directory is damaged");
  const std::string damaged = req_.archive + ": the member " + std::string(f.name) + " is damaged";
  const std::uint64_t local = f.offset + shift_;
  unsigned char h[kLocalSize];
  if (local > dir_.At() || dir_.At() - local < kLocalSize || !ReadAt(readFd_, h, sizeof h, local) ||
      ZipGet32(h) != kLocalSig) {
    return Fail(kErrFormat, damaged);
  }
  const std::uint64_t headerSize = kLocalSize + ZipGet16(h + 26) + ZipGet16(h + 28);
  // A ZIP64 size near 2^64 would wrap the sum below round to a few bytes.
  if (f.compressed > dir_.At()) return Fail(kErrFormat, damaged);
  std::uint64_t extent = headerSize + f.compressed;
  if ((ZipGet16(h + 6) | f.flags) & kDescribedFlag) {
    // CRC and sizes follow the data, 8 bytes each when the local header has a ZIP64 field
    // (or the sizes need them), after a signature that some writers leave out.
    bool zip64 = f.size >= kMax32 || f.compressed >= kMax32;
    std::vector<unsigned char> x(ZipGet16(h + 28));
    if (!x.empty() && !ReadAt(readFd_, x.data(), x.size(), local + kLocalSize + ZipGet16(h + 26))) {
      return Fail(kErrFormat, damaged);
    }
    for (std::size_t at = 0; at + 4 <= x.size(); at += 4 + ZipGet16(&x[at + 2])) {
      if (ZipGet16(&x[at]) == kZip64Id) zip64 = true;
    }
    unsigned char sig[4];
    const bool signed_ = local + extent + 4 <= dir_.At() && ReadAt(readFd_, sig, 4, local + extent) &&
                         ZipGet32(sig) == kDescriptorSig;
    extent += (signed_ ? 4 : 0) + (zip64 ? 20 : 12);
  }
  if (extent > dir_.At() - local) return Fail(kErrFormat, damaged);
  // Members that share their bytes would be copied as often as they are named (a small
  // archive could fill the disk).
  if (extent > dir_.At() - copied_) return Fail(kErrFormat, req_.archive + ": members share data");
  copied_ += extent;
  f.offset = out_.Tell();
  bool readFailed = false;
  if (!out_.Copy(readFd_, local, extent, readFailed)) {
    return readFailed ? Fail(kErrFormat, "cannot read " + req_.archive + ": " + std::strerror(errno))
                      : WriteFailed();
  }
  f.extra = keptExtra_;
  entry_.clear();
  AppendCentral(entry_, f);
  return central_.Add(entry_) || WriteFailed();
}

bool Writing::AddSource(std::size_t source) {
  sources_.Get(source, source_);
  ++result_.written;
  return source_.kind == EntryKind::Directory ? AddFolder(source_) : AddFile(source_);
}

// The fields every new member shares: name flag, times (the extended timestamp, UTC to the
// second, beside the DOS time in local time), Unix type and permissions.
void NewFields(const PackSource& s, std::string_view name, bool folder, CentralFields& f,
               std::string& extra) {
  f = CentralFields{};
  f.name = name;
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && mbcs::IsValidUtf8(name)) f.flags |= kUtf8Flag;
  f.dosTime = lha::ToDosTime(s.mtime);
  f.external = ((folder ? S_IFDIR : S_IFREG) | (s.mode & 07777)) << 16;
  if (folder) f.external |= kDosDirectory;
  extra.clear();
  Put16(extra, kExtendedTimeId);
  Put16(extra, 5);
  extra += '\1';  // the modification time is there
  Put32(extra, static_cast<std::uint32_t>(s.mtime));
  f.extra = extra;
}

bool Writing::AddFolder(const PackSource& s) {
  std::string name = s.name;
  if (name.empty() || name.back() != '/') name += '/';
  CentralFields f;
  NewFields(s, name, true, f, extra_);
  f.needed = 20;
  f.offset = out_.Tell();
  header_.clear();
  AppendLocal(header_, f, false);
  entry_.clear();
  AppendCentral(entry_, f);
  return (out_.Write(header_) || WriteFailed()) && (central_.Add(entry_) || WriteFailed());
}

bool Writing::AddFile(const PackSource& s) {
  Item item;
  item.name = s.name;
  item.size = s.size;
  item.mtime = s.mtime;
  item.index = static_cast<std::uint32_t>(central_.Count());
  if (!job_.context.Begin(item)) return Fail(kErrAborted, "stopped");
  CentralFields f;
  NewFields(s, s.name, false, f, extra_);
  f.offset = out_.Tell();
  if (Ahead(s.size)) {
    ZipCompressor::Result r = compressor_->Take(ticket_++);
    if (!r.error.empty()) {
      return Fail(r.error.rfind("cannot read", 0) == 0 ? kErrSource : kErrInternal, r.error);
    }
    f.method = r.stored ? kStored : kDeflated;
    f.needed = r.stored ? 10 : 20;
    f.crc = r.crc;
    f.size = r.size;
    f.compressed = r.data.size();
    header_.clear();
    AppendLocal(header_, f, false);
    if (!out_.Write(header_) || !out_.Write(r.data)) return WriteFailed();
    job_.context.End(item, r.size);
  } else {
    const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(kErrSource, "cannot read " + s.path + ": " + std::strerror(errno));
    const bool ok = StreamFile(s, fd, f, f.offset, item);
    ::close(fd);
    if (!ok) return false;
  }
  entry_.clear();
  AppendCentral(entry_, f);
  return central_.Add(entry_) || WriteFailed();
}

// A file written as it is read (deflated on this thread), its local header filled in after
// the data; stored again when deflating did not make it smaller.
bool Writing::StreamFile(const PackSource& s, int fd, CentralFields& f, std::uint64_t headerAt,
                         const Item& item) {
  const auto cannotRead = [&](int error) {
    return Fail(kErrSource, "cannot read " + s.path + ": " + std::strerror(error));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return cannotRead(errno);
  const bool zip64 = static_cast<std::uint64_t>(st.st_size) >= kMax32;
  const bool compress = level_ > 0 && st.st_size > 0;
  f.method = compress ? kDeflated : kStored;
  f.needed = compress ? 20 : 10;
  header_.clear();
  AppendLocal(header_, f, zip64);
  if (!out_.Write(header_)) return WriteFailed();
  const std::uint64_t dataAt = out_.Tell();
  constexpr std::size_t kPiece = 256 << 10;
  in_.resize(kPiece);
  if (compress) {
    deflated_.resize(kPiece);
    if (!deflating_) {
      deflating_ = deflateInit2(&z_, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
      if (!deflating_) return Fail(kErrInternal, "cannot start the compressor");
    } else if (deflateReset(&z_) != Z_OK) {
      return Fail(kErrInternal, "cannot start the compressor");
    }
  }
  std::uint32_t crc = 0;
  std::uint64_t read = 0, next = kProgressStep;
  // Deflates what is in z_'s input (all of it, and the end with `finish`) into the archive.
  const auto pour = [&](bool finish) {
    do {
      z_.next_out = reinterpret_cast<Bytef*>(deflated_.data());
      z_.avail_out = static_cast<uInt>(deflated_.size());
      const int rc = ::deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return Fail(kErrInternal, "cannot compress " + s.path);
      if (!out_.Write(deflated_.data(), deflated_.size() - z_.avail_out)) return WriteFailed();
      if (finish && rc == Z_STREAM_END) return true;
    } while (z_.avail_out == 0 || z_.avail_in > 0 || finish);
    return true;
  };
  for (;;) {
    const ssize_t n = ::read(fd, in_.data(), in_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannotRead(errno);
    if (n == 0) break;
    crc = Crc32(in_.data(), static_cast<std::size_t>(n), crc);
    read += static_cast<std::uint64_t>(n);
    if (compress) {
      z_.next_in = reinterpret_cast<Bytef*>(in_.data());
      z_.avail_in = static_cast<uInt>(n);
      if (!pour(false)) return false;
    } else if (!out_.Write(in_.data(), static_cast<std::size_t>(n))) {
      return WriteFailed();
    }
    if (read >= next) {
      if (!job_.context.Progress(item, read)) return Fail(kErrAborted, "stopped");
      next = read + kProgressStep;
    }
  }
  if (compress) {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    if (!pour(true)) return false;
  }
  std::uint64_t compressed = out_.Tell() - dataAt;
  if (compress && compressed >= read) {
    // Stored, as zip stores what deflate does not shrink: the file read once more.
    out_.Rewind(dataAt);
    bool readFailed = false;
    if (!out_.Copy(fd, 0, read, readFailed)) {
      return readFailed ? cannotRead(errno) : WriteFailed();
    }
    f.method = kStored;
    f.needed = 10;
    compressed = read;
  }
  if (!zip64 && (read >= kMax32 || compressed >= kMax32)) {
    return Fail(kErrSource, s.path + " grew past 4 GiB while it was packed");
  }
  f.crc = crc;
  f.size = read;
  f.compressed = compressed;
  header_.clear();
  AppendLocal(header_, f, zip64);
  if (!out_.Patch(headerAt, header_)) return WriteFailed();
  job_.context.End(item, read);
  return true;
}

// The directory and its end records, with the ZIP64 ones where a count, size or offset
// passes what the plain record holds; the existing archive's comment kept.
bool Writing::FinishArchive() {
  const std::uint64_t at = out_.Tell();
  if (!central_.WriteTo(out_)) return WriteFailed();
  const std::uint64_t count = central_.Count(), size = central_.Size();
  std::string end;
  if (count >= kMax16 || size >= kMax32 || at >= kMax32) {
    const std::uint64_t end64At = out_.Tell();
    Put32(end, kEnd64Sig);
    Put64(end, 44);  // the record's size after this field
    Put16(end, kMadeBy);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, count);
    Put64(end, count);
    Put64(end, size);
    Put64(end, at);
    Put32(end, kLocatorSig);
    Put32(end, 0);
    Put64(end, end64At);
    Put32(end, 1);
  }
  Put32(end, kEndSig);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<std::uint32_t>(std::min(count, kMax16)));
  Put16(end, static_cast<std::uint32_t>(std::min(count, kMax16)));
  Put32(end, std::min(size, kMax32));
  Put32(end, std::min(at, kMax32));
  Put16(end, static_cast<std::uint32_t>(comment_.size()));
  end += comment_;
  if (!out_.Write(end) || !out_.Finish()) return WriteFailed();
  result_.members = count;
  return true;
}

WriteResult Writing::Run() {
  if (job_.keepExisting && !OpenExisting()) return result_;
  if (!MakePlan()) return result_;
  if (req_.pack.archiveTimeFromNewest) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      result_.newestMtime = std::max(result_.newestMtime, sources_.Mtime(i));
    }
  }
  // A self-extractor's program stays in front, the offsets counting from its start.
  bool readFailed = false;
  if (prefix_ > 0 && !req_.pack.stripSfx && !out_.Copy(readFd_, 0, prefix_, readFailed)) {
    if (readFailed) Fail(kErrFormat, "cannot read " + req_.archive + ": " + std::strerror(errno));
    WriteFailed();
    return result_;
  }
  // Small files are deflated ahead on every core, in the order they are written.
  std::size_t ahead = 0;
  plan_.ForEachSource([&](std::size_t i) {
    ahead += Ahead(sources_.Size(i));
    return true;
  });
  if (ahead > 0) {
    ahead_ = std::make_unique<PackSourceList::Reader>(sources_);
    compressor_ = std::make_unique<ZipCompressor>(
        level_, AvailableCores(), ahead, [this](std::size_t) {
          const std::size_t i = NextAhead();
          return ZipCompressor::File{ahead_->Path(i), ahead_->Size(i)};
        });
  }
  bool ok = true;
  if (readFd_ >= 0) {
    std::size_t n = 0;
    std::string why;
    ok = ForEachZipEntry(
        readFd_, dir_,
        [&](std::vector<unsigned char>& entry) {
          if (n == plan_.fate.size()) return Fail(kErrFormat, req_.archive + " changed while it was read");
          const std::uint32_t fate = plan_.fate[n++];
          if (fate == Plan::kDrop) return true;
          return fate == Plan::kKeep ? CopyMember(entry) : AddSource(fate);
        },
        why);
    if (!ok && result_.code == kOk) Fail(kErrFormat, "cannot read " + req_.archive + ": " + why);
  }
  for (std::size_t i = 0; ok && i < sources_.size(); ++i) {
    if (plan_.added[i]) ok = AddSource(i);
  }
  if (ok) FinishArchive();
  compressor_.reset();
  return result_;
}

void ZipWriter::ForEachMemberName(const Request& request,
                                  const std::function<bool(const std::string&)>& each) const {
  const int fd = ::open(request.archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // the writer itself then says why it cannot read it
  ZipDirectory dir;
  std::string why, extra;
  NameDecoder names;
  CentralFields f;
  if (FindZipDirectory(fd, dir, why)) {
    ForEachZipEntry(
        fd, dir,
        [&](std::vector<unsigned char>& entry) {
          if (!ReadCentral(entry, f, extra)) return false;
          return MemberIsFolder(f) || each(MemberName(f, names));
        },
        why);
  }
  ::close(fd);
}

bool Writing::Feed(const PackSource& s) {
  if (window_.empty()) window_.resize(kWindow);
  const bool ahead = Ahead(s.size);
  while (held_ == kWindow || (ahead && heldAhead_ > 0 && heldAhead_ + s.size > kWindowBytes)) {
    if (!WriteOldest()) return false;
  }
  window_[(oldest_ + held_++) % kWindow] = s;
  result_.newestMtime = std::max(result_.newestMtime, s.mtime);
  if (ahead) {
    if (!compressor_) compressor_ = std::make_unique<ZipCompressor>(level_, AvailableCores());
    compressor_->Add(ZipCompressor::File{s.path, s.size});
    heldAhead_ += s.size;
  }
  return true;
}

bool Writing::WriteOldest() {
  const PackSource& s = window_[oldest_];
  oldest_ = (oldest_ + 1) % kWindow;
  --held_;
  if (Ahead(s.size)) heldAhead_ -= s.size;
  ++result_.written;
  return s.kind == EntryKind::Directory ? AddFolder(s) : AddFile(s);
}

WriteResult Writing::RunWalk() {
  bool ok = true;
  job_.walk->ForEach([&](const PackSource& s) { return ok = Feed(s); });
  while (ok && held_ > 0) ok = WriteOldest();
  if (ok) FinishArchive();
  compressor_.reset();
  return result_;
}

WriteResult ZipWriter::Write(const PackJob& job, const std::string& tempPath) {
  const int fd = ::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    WriteResult r;
    r.code = kErrWrite;
    r.error = WriteFailure(errno);
    return r;
  }
  WriteResult r;
  if (!job.walk) {
    r = Writing(job, tempPath, fd).Run();
  } else if (!job.keepExisting) {
    r = Writing(job, tempPath, fd).RunWalk();
  } else {
    // Past a megabyte the sources go to a scratch file beside the archive: all that
    // stays in memory per source is its place in the index by name.
    PackSourceList sources;
    sources.SpillPast(FolderOf(tempPath), kSourcesHeld);
    SourceIndex byName;
    job.walk->ForEach([&](const PackSource& s) {
      sources.Add(s);
      byName.Add(s.name);
      return true;
    });
    sources.Shrink();
    r = Writing(PackJob{job.request, sources, true, job.context}, tempPath, fd, &byName).Run();
  }
  if (::close(fd) != 0 && r.code == kOk) {
    r.code = kErrWrite;
    r.error = WriteFailure(errno);
  }
  return r;
}

// Whether `fd` is a whole ZIP archive of `members` members, read back by its directory: the
// end records end the file, the directory lies where they say, and each entry's local
// header is there, in order, with the entry's name, method and CRC (where the header holds
// it), its data before the next member and the directory. Local headers are read in large
// pieces, so that many small members cost few reads.
bool SoundZip(int fd, std::uint64_t members, std::string& why) {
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
        const bool described = ZipGet16(h + 6) & kDescribedFlag;  // CRC and sizes follow the data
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
