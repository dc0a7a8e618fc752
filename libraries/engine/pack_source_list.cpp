#include "pack_source_list.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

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
  if (text_.empty() || textRoom_ - textUsed_ < need) {
    textRoom_ = std::max(kTextBlock, need);
    text_.emplace_back(new char[textRoom_]);
    textUsed_ = 0;
  }
  r.at = static_cast<std::uint64_t>(text_.size() - 1) << 32 | textUsed_;
  for (const std::string_view part : parts) {
    std::copy(part.begin(), part.end(), text_.back().get() + textUsed_);
    textUsed_ += part.size();
  }
  if (size_ % kRecordBlock == 0) records_.emplace_back(new Record[kRecordBlock]);
  records_.back()[size_ % kRecordBlock] = r;
  ++size_;
}

void PackSourceList::Shrink() {
  // The blocks hold only what was written into them; the folders are a vector.
  folders_.shrink_to_fit();
}

std::string_view PackSourceList::Name(std::size_t i) const {
  const Record& r = At(i);
  return Text(r.nameIsTail ? r.at : r.at + r.tailLength, r.nameLength);
}

std::string PackSourceList::Path(std::size_t i) const {
  const Record& r = At(i);
  std::string path;
  const std::string& folder = folders_[r.folder];
  path.reserve(folder.size() + r.tailLength);
  path += folder;
  path += Text(r.at, r.tailLength);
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
  s.path.append(Text(r.at, r.tailLength));
  s.name.assign(Name(i));
  s.kind = static_cast<EntryKind>(r.kind);
  s.size = r.size;
  s.mtime = r.mtime;
  s.mode = r.mode;
  s.uid = r.uid;
  s.gid = r.gid;
  s.linkTarget.assign(Text(r.at + r.tailLength + (r.nameIsTail ? 0 : r.nameLength), r.linkLength));
}

}  // namespace engine
