#include "pack_source_list.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "fd_io.h"

namespace engine {

namespace {

constexpr std::size_t kPage = 8192;
constexpr std::uint64_t kNoPage = UINT64_MAX;
constexpr std::size_t kListSlots = 256;   // 2 MiB of the scratch file held for the list
constexpr std::size_t kReaderSlots = 32;  // 256 KiB for another thread's reader

}  // namespace

// The scratch file of a list's spilled blocks.
struct PackSourceList::Spill {
  Spill(std::string where, std::size_t most) : folder(std::move(where)), held(most) {}
  ~Spill() {
    if (fd >= 0) ::close(fd);
  }

  // Appends `n` bytes to the file; false when it cannot be made or written.
  bool Write(const void* data, std::size_t n, std::uint64_t& at) {
    if (fd < 0 && !Open()) return false;
    if (!WriteAllAt(fd, data, n, end)) return false;
    at = end;
    end += n;
    return true;
  }

  bool Open() {
    fd = OpenScratchFile(folder, ".pukonpa-sources-");
    return fd >= 0;
  }

  const std::string folder;
  const std::size_t held;  // bytes of blocks kept in memory before they spill
  bool failed = false;     // the file refused them: they stay in memory
  int fd = -1;
  std::uint64_t end = 0;   // bytes in the file
  std::vector<std::uint64_t> textAt, recordsAt;  // per spilled block: where it is in the file
};

// Pages of the scratch file read back, one per slot by the page's number: reading in order
// costs one read per page.
struct PackSourceList::Cache {
  // `slots`: a power of two.
  explicit Cache(std::size_t slots)
      : pages(new char[kPage * slots]), pageOf(slots, kNoPage), mask(slots - 1) {}

  // The `n` bytes at `at` of the file where they lie in one page (read in when it is not
  // held); null where they do not.
  const char* Bytes(const Spill& spill, std::uint64_t at, std::size_t n) {
    const std::size_t offset = static_cast<std::size_t>(at % kPage);
    if (offset + n > kPage) return nullptr;
    const std::uint64_t page = at / kPage;
    const std::size_t slot = static_cast<std::size_t>(page & mask);
    if (pageOf[slot] != page) Load(spill, page, slot);
    return pages.get() + slot * kPage + offset;
  }
  void Load(const Spill& spill, std::uint64_t page, std::size_t slot) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPage, spill.end - page * kPage));
    if (!ReadAt(spill.fd, pages.get() + slot * kPage, want, page * kPage)) {
      throw std::runtime_error(std::string("cannot read back the list of sources: ") +
                               std::strerror(errno ? errno : EIO));
    }
    pageOf[slot] = page;
  }
  // Forgets the page `page` (read before the file grew into the rest of it).
  void Forget(std::uint64_t page) {
    if (pageOf[page & mask] == page) pageOf[page & mask] = kNoPage;
  }
  // Copies the `n` bytes at `at` of the file to `out`.
  void Read(const Spill& spill, std::uint64_t at, std::size_t n, char* out) {
    while (n > 0) {
      const std::size_t take = std::min(n, kPage - static_cast<std::size_t>(at % kPage));
      std::memcpy(out, Bytes(spill, at, take), take);
      out += take;
      at += take;
      n -= take;
    }
  }
  // The `n` bytes at `at`: in their page where they lie in one, else copied into `scratch`.
  std::string_view View(const Spill& spill, std::uint64_t at, std::size_t n) {
    if (n == 0) return {};
    if (const char* p = Bytes(spill, at, n)) return {p, n};
    scratch.resize(n);
    Read(spill, at, n, scratch.data());
    return scratch;
  }
  // The record `i` of the list, at `at` in the file.
  const Record& RecordAt(const Spill& spill, std::size_t i, std::uint64_t at) {
    if (lastIndex != i) {
      if (const char* p = Bytes(spill, at, sizeof(Record))) {
        std::memcpy(&last, p, sizeof(Record));
      } else {
        Read(spill, at, sizeof(Record), reinterpret_cast<char*>(&last));
      }
      lastIndex = i;
    }
    return last;
  }

  std::unique_ptr<char[]> pages;
  std::vector<std::uint64_t> pageOf;  // per slot: the page it holds
  const std::uint64_t mask;
  std::size_t lastIndex = SIZE_MAX;   // the record read last (a source's parts come one by one)
  Record last{};
  std::string scratch;
};

PackSourceList::PackSourceList() = default;
PackSourceList::~PackSourceList() = default;
PackSourceList::PackSourceList(PackSourceList&&) noexcept = default;
PackSourceList& PackSourceList::operator=(PackSourceList&&) noexcept = default;

PackSourceList::Reader::Reader(const PackSourceList& list) : list_(list) {}
PackSourceList::Reader::~Reader() = default;
std::string PackSourceList::Reader::Path(std::size_t i) { return list_.PathWith(i, cache_); }
std::uint64_t PackSourceList::Reader::Size(std::size_t i) { return list_.At(i, cache_).size; }

PackSourceList::Cache& PackSourceList::NewCache(std::unique_ptr<Cache>& cache) const {
  cache = std::make_unique<Cache>(&cache == &cache_ ? kListSlots : kReaderSlots);
  return *cache;
}

void PackSourceList::SpillPast(const std::string& folder, std::size_t held) {
  spill_ = std::make_unique<Spill>(folder.empty() ? "." : folder, held);
}

bool PackSourceList::Spilled() const { return spill_ && spill_->end > 0; }

void PackSourceList::Add(const PackSource& s) {
  if (s.name.size() > UINT16_MAX || s.linkTarget.size() > UINT16_MAX) {
    throw std::length_error("a name or link of 64 KiB or more: " + s.path);
  }
  Record r{};
  r.size = s.size;
  r.mtime = s.mtime;
  r.mode = static_cast<std::uint16_t>(s.mode & 07777);
  r.uid = s.uid;
  r.gid = s.gid;
  r.kind = static_cast<std::uint8_t>(s.kind);
  // A path is mostly its base folder followed by the stored name: the folder is kept once
  // for a run of sources, the name once for both.
  const std::string_view path = s.path;
  r.nameIsTail = !s.name.empty() && path.size() > s.name.size() && path.ends_with(s.name) &&
                 path[path.size() - s.name.size() - 1] == '/';
  std::string_view tail = path;
  if (r.nameIsTail) {
    const std::string_view folder = path.substr(0, path.size() - s.name.size());
    if (folders_.back() != folder) folders_.emplace_back(folder);
    r.folder = static_cast<std::uint32_t>(folders_.size() - 1);
    tail = s.name;
  }
  r.tailLength = static_cast<std::uint32_t>(tail.size());
  r.nameLength = static_cast<std::uint16_t>(s.name.size());
  r.linkLength = static_cast<std::uint16_t>(s.linkTarget.size());
  // A source's text stays in one block; a new block is only touched as it fills.
  const std::string_view parts[] = {tail, r.nameIsTail ? std::string_view() : s.name,
                                    s.linkTarget};
  const std::size_t need = tail.size() + parts[1].size() + parts[2].size();
  bool fresh = false;
  if (text_.empty() || textRoom_ - textUsed_ < need) {
    if (!text_.empty()) textLengths_.push_back(textUsed_);
    textRoom_ = std::max(kTextBlock, need);
    text_.emplace_back(new char[textRoom_]);
    textUsed_ = 0;
    fresh = true;
  }
  r.at = static_cast<std::uint64_t>(text_.size() - 1) << 32 | textUsed_;
  for (const std::string_view part : parts) {
    std::copy(part.begin(), part.end(), text_.back().get() + textUsed_);
    textUsed_ += part.size();
  }
  if (size_ % kRecordBlock == 0) {
    records_.emplace_back(new Record[kRecordBlock]);
    fresh = true;
  }
  records_.back()[size_ % kRecordBlock] = r;
  ++size_;
  if (fresh && spill_) SpillBlocks();
}

void PackSourceList::SpillBlocks() {
  Spill& spill = *spill_;
  if (spill.failed) return;
  std::size_t held = textRoom_;
  for (std::size_t b = 0; b + 1 < text_.size(); ++b) held += text_[b] ? textLengths_[b] : 0;
  for (const auto& block : records_) held += block ? kRecordBlock * sizeof(Record) : 0;
  if (held <= spill.held) return;
  spill.textAt.resize(text_.size());
  spill.recordsAt.resize(records_.size());
  // A page read back while the list was growing may have been cut short by the file's end.
  if (cache_ && spill.end > 0) cache_->Forget(spill.end / kPage);
  for (std::size_t b = 0; b + 1 < text_.size(); ++b) {
    if (!text_[b]) continue;
    if (!spill.Write(text_[b].get(), textLengths_[b], spill.textAt[b])) {
      spill.failed = true;
      return;
    }
    text_[b].reset();
  }
  for (std::size_t b = 0; b + 1 < records_.size(); ++b) {
    if (!records_[b]) continue;
    if (!spill.Write(records_[b].get(), kRecordBlock * sizeof(Record), spill.recordsAt[b])) {
      spill.failed = true;
      return;
    }
    records_[b].reset();
  }
}

void PackSourceList::Shrink() {
  // The blocks hold only what was written into them; the folders are a vector.
  folders_.shrink_to_fit();
}

const PackSourceList::Record& PackSourceList::ReadBack(std::size_t i, std::unique_ptr<Cache>& cache) const {
  return CacheOf(cache).RecordAt(*spill_, i, spill_->recordsAt[i / kRecordBlock] +
                                                 (i % kRecordBlock) * sizeof(Record));
}

void PackSourceList::AppendText(std::uint64_t at, std::size_t n, std::string& out,
                                std::unique_ptr<Cache>& cache) const {
  const char* block = text_[at >> 32].get();
  if (block) {
    out.append(block + (at & 0xFFFFFFFFu), n);
    return;
  }
  const std::size_t old = out.size();
  out.resize(old + n);
  CacheOf(cache)
      .Read(*spill_, spill_->textAt[at >> 32] + (at & 0xFFFFFFFFu), n, out.data() + old);
}

std::string_view PackSourceList::Name(std::size_t i) const {
  const Record& r = At(i);
  const std::uint64_t at = r.nameIsTail ? r.at : r.at + r.tailLength;
  const char* block = text_[at >> 32].get();
  if (block) return {block + (at & 0xFFFFFFFFu), r.nameLength};
  return CacheOf(cache_).View(*spill_, spill_->textAt[at >> 32] + (at & 0xFFFFFFFFu), r.nameLength);
}

std::string PackSourceList::Path(std::size_t i) const { return PathWith(i, cache_); }

std::string PackSourceList::PathWith(std::size_t i, std::unique_ptr<Cache>& cache) const {
  const Record& r = At(i, cache);
  std::string path;
  const std::string& folder = folders_[r.folder];
  path.reserve(folder.size() + r.tailLength);
  path += folder;
  AppendText(r.at, r.tailLength, path, cache);
  return path;
}

PackSource PackSourceList::operator[](std::size_t i) const {
  PackSource s;
  Get(i, s);
  return s;
}

void PackSourceList::Get(std::size_t i, PackSource& s) const {
  const Record& r = At(i);
  s.path.assign(folders_[r.folder]);
  AppendText(r.at, r.tailLength, s.path, cache_);
  s.name.clear();
  AppendText(r.nameIsTail ? r.at : r.at + r.tailLength, r.nameLength, s.name, cache_);
  s.kind = static_cast<EntryKind>(r.kind);
  s.size = r.size;
  s.mtime = r.mtime;
  s.mode = r.mode;
  s.uid = r.uid;
  s.gid = r.gid;
  s.linkTarget.clear();
  AppendText(r.at + r.tailLength + (r.nameIsTail ? 0 : r.nameLength), r.linkLength, s.linkTarget,
             cache_);
}

}  // namespace engine
