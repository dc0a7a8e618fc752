/*
 * Keeps one record per open handle in a map keyed by a counter that starts at 1, so 0 is free to
 * signal failure. Open may list the items at once or defer listing to the first FindFirst.
 * FindFirst builds a selector from the wildcard and rewinds the cursor; FindFirst and FindNext
 * both call Next, which scans forward and copies the first match into the caller's record through
 * FillInfo.
 */
#include "libraries/frontends/listing.h"

#include <cstring>

#include "libraries/frontends/copy_text.h"

namespace frontends {

Listings::Listings(Lister lister, bool classes) : lister_(std::move(lister)), classes_(classes) {}

libapi::HARC Listings::Open(const std::string& path, bool listNow) {
  auto open = std::make_unique<Open_>();
  open->path = path;
  if (listNow) {
    bool ok = false;
    open->items = lister_(path, ok);
    if (!ok) return 0;
    open->listed = true;
  }
  libapi::HARC handle = nextHandle_++;
  open_.emplace(handle, std::move(open));
  return handle;
}

int Listings::Close(libapi::HARC arc) { return open_.erase(arc) ? 0 : -1; }

int Listings::FindFirst(libapi::HARC arc, const char* wildName, libapi::INDIVIDUALINFO* info) {
  auto it = open_.find(arc);
  if (it == open_.end() || !info) return -2;
  Open_& open = *it->second;
  // A failed listing still sets listed, so later FindFirst calls return -3 without listing again.
  if (!open.listed) {
    open.items = lister_(open.path, open.readable);
    open.listed = true;
  }
  if (!open.readable) return -3;
  engine::Selection selection;
  if (wildName && *wildName) selection.patterns.emplace_back(wildName);
  selection.classes = classes_;
  open.selector = engine::Selector(selection);
  open.cursor = 0;
  return Next(open, info);
}

int Listings::FindNext(libapi::HARC arc, libapi::INDIVIDUALINFO* info) {
  auto it = open_.find(arc);
  if (it == open_.end() || !info) return -2;
  // Without an earlier FindFirst there is no selector, so the search reports its end.
  if (!it->second->listed) return libapi::kFindEnd;
  return Next(*it->second, info);
}

int Listings::Next(Open_& open, libapi::INDIVIDUALINFO* info) {
  while (open.cursor < open.items.size()) {
    // The cursor also moves past non-matching items, so the next call resumes after the last
    // returned one.
    const engine::Item& item = open.items[open.cursor++];
    if (open.selector.Selects(item.name)) {
      FillInfo(item, *info);
      return 0;
    }
  }
  return libapi::kFindEnd;
}

void FillInfo(const engine::Item& item, libapi::INDIVIDUALINFO& info) {
  // Zeroing first leaves every field not set below at zero.
  std::memset(&info, 0, sizeof info);
  info.llOriginalSize = item.size;
  info.llCompressedSize = item.compressedSize;
  info.dwCRC = item.crc;
  info.llTime = item.mtime;
  platform::DWORD attr = item.isDirectory ? platform::faDirectory : platform::faArchive;
  // 0200 is the owner-write bit: mode 0444 lacks it and is marked read-only, while 0644 is not.
  if ((item.mode & 0200) == 0) attr |= platform::faReadOnly;
  info.dwAttributes = attr;
  CopyText(item.name, info.szFileName, sizeof info.szFileName);
  CopyText(item.method, info.szMode, sizeof info.szMode);
}

}  // namespace frontends
