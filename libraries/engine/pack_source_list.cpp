#include "pack_source_list.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "fd_io.h"

namespace engine {

// The scratch file of a list's spilled blocks and the cache its pages are read back through
// (one page per slot, by the page's number: reading in order costs one read per page).
struct PackSourceList::Spill {
  static constexpr std::size_t kPage = 8192, kSlots = 256;  // 2 MiB of the file held
  static constexpr std::uint64_t kNoPage = UINT64_MAX;

  Spill(std::string where, std::size_t most) : folder(std::move(where)), held(most) {}
  ~Spill() {
    if (fd >= 0) ::close(fd);
  }

  // Appends `n` bytes to the file; false when it cannot be made or written.
  bool Write(const void* data, std::size_t n, std::uint64_t& at) {
    if (fd < 0 && !Open()) return false;
    const std::lock_guard<std::mutex> hold(lock);
    // A page read before it was full would miss what now follows.
    if (!pageOf.empty() && pageOf[(end / kPage) % kSlots] == end / kPage) {
      pageOf[(end / kPage) % kSlots] = kNoPage;
    }
    if (!WriteAllAt(fd, data, n, end)) return false;
    at = end;
    end += n;
    return true;
  }

  // Copies `n` bytes from `at` in the file; the caller holds `lock`.
  void ReadHeld(std::uint64_t at, std::size_t n, char* out) {
    if (pages == nullptr) {
      pages.reset(new char[kPage * kSlots]);
      pageOf.assign(kSlots, kNoPage);
    }
    while (n > 0) {
      const std::uint64_t page = at / kPage;
      char* slot = pages.get() + (page % kSlots) * kPage;
      if (pageOf[page % kSlots] != page) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPage, end - page * kPage));
        if (!ReadAt(fd, slot, want, page * kPage)) {
          throw std::runtime_error(std::string("cannot read back the list of sources: ") +
                                   std::strerror(errno ? errno : EIO));
        }
        pageOf[page % kSlots] = page;
      }
      const std::size_t offset = static_cast<std::size_t>(at % kPage);
      const std::size_t take = std::min(n, kPage - offset);
      std::memcpy(out, slot + offset, take);
      out += take;
      at += take;
      n -= take;
    }
  }

  bool Open() {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return true;
    // Where the file system has no unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.pukonpa-sources-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::unlink(name.c_str());
    return true;
  }

  const std::string folder;
  const std::size_t held;        // bytes of blocks kept in memory before they spill
  bool failed = false;           // the file refused them: they stay in memory
  int fd = -1;
  std::uint64_t end = 0;         // bytes in the file
  std::vector<std::uint64_t> textAt, recordsAt;  // per spilled block: where it is in the file
  std::mutex lock;               // the cache and what follows
  std::unique_ptr<char[]> pages;
  std::vector<std::uint64_t> pageOf;  // per slot: the page it holds
  std::size_t lastIndex = SIZE_MAX;   // the record read last (a source's parts come one by one)
  Record last{};
  std::string name;              // Name's copy of a spilled name
};

PackSourceList::PackSourceList() = default;
PackSourceList::~PackSourceList() = default;
PackSourceList::PackSourceList(PackSourceList&&) noexcept = default;
PackSourceList& PackSourceList::operator=(PackSourceList&&) noexcept = default;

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

PackSourceList::Record PackSourceList::At(std::size_t i) const {
  const Record* block = records_[i / kRecordBlock].get();
  if (block) return block[i % kRecordBlock];
  Spill& spill = *spill_;
  const std::lock_guard<std::mutex> hold(spill.lock);
  if (spill.lastIndex != i) {
    spill.ReadHeld(spill.recordsAt[i / kRecordBlock] + (i % kRecordBlock) * sizeof(Record),
                   sizeof(Record), reinterpret_cast<char*>(&spill.last));
    spill.lastIndex = i;
  }
  return spill.last;
}

std::string_view PackSourceList::Text(std::uint64_t at, std::size_t n, std::string& scratch) const {
  const char* block = text_[at >> 32].get();
  if (block) return {block + (at & 0xFFFFFFFFu), n};
  scratch.resize(n);
  Spill& spill = *spill_;
  const std::lock_guard<std::mutex> hold(spill.lock);
  spill.ReadHeld(spill.textAt[at >> 32] + (at & 0xFFFFFFFFu), n, scratch.data());
  return scratch;
}

void PackSourceList::AppendText(std::uint64_t at, std::size_t n, std::string& out) const {
  const char* block = text_[at >> 32].get();
  if (block) {
    out.append(block + (at & 0xFFFFFFFFu), n);
    return;
  }
  const std::size_t old = out.size();
  out.resize(old + n);
  Spill& spill = *spill_;
  const std::lock_guard<std::mutex> hold(spill.lock);
  spill.ReadHeld(spill.textAt[at >> 32] + (at & 0xFFFFFFFFu), n, out.data() + old);
}

std::string_view PackSourceList::Name(std::size_t i) const {
  const Record r = At(i);
  const std::uint64_t at = r.nameIsTail ? r.at : r.at + r.tailLength;
  if (!spill_) return {text_[at >> 32].get() + (at & 0xFFFFFFFFu), r.nameLength};
  return Text(at, r.nameLength, spill_->name);
}

std::string PackSourceList::Path(std::size_t i) const {
  const Record r = At(i);
  std::string path;
  const std::string& folder = folders_[r.folder];
  path.reserve(folder.size() + r.tailLength);
  path += folder;
  AppendText(r.at, r.tailLength, path);
  return path;
}

PackSource PackSourceList::operator[](std::size_t i) const {
  PackSource s;
  Get(i, s);
  return s;
}

void PackSourceList::Get(std::size_t i, PackSource& s) const {
  const Record r = At(i);
  s.path.assign(folders_[r.folder]);
  AppendText(r.at, r.tailLength, s.path);
  s.name.clear();
  AppendText(r.nameIsTail ? r.at : r.at + r.tailLength, r.nameLength, s.name);
  s.kind = static_cast<EntryKind>(r.kind);
  s.size = r.size;
  s.mtime = r.mtime;
  s.mode = r.mode;
  s.uid = r.uid;
  s.gid = r.gid;
  s.linkTarget.clear();
  AppendText(r.at + r.tailLength + (r.nameIsTail ? 0 : r.nameLength), r.linkLength, s.linkTarget);
}

}  // namespace engine
