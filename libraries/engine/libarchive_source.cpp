#include "libarchive_source.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace engine {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

// Callbacks that show libarchive a file from an offset on, as if it began there.
la_ssize_t WindowRead(struct archive*, void* data, const void** block) {
  auto* w = static_cast<LibarchiveSource::Window*>(data);
  for (;;) {
    const ssize_t n = read(w->fd, w->buffer.data(), w->buffer.size());
    if (n >= 0 || errno != EINTR) {
      *block = w->buffer.data();
      return n;
    }
  }
}
la_int64_t WindowSeek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* w = static_cast<LibarchiveSource::Window*>(data);
  const off_t base = static_cast<off_t>(w->base);
  const off_t at = lseek(w->fd, whence == SEEK_SET ? base + offset : offset, whence);
  return at < 0 ? ARCHIVE_FATAL : at - base;
}
la_int64_t WindowSkip(struct archive*, void* data, la_int64_t request) {
  auto* w = static_cast<LibarchiveSource::Window*>(data);
  return lseek(w->fd, request, SEEK_CUR) >= 0 ? request : 0;
}

bool ContainsNoCase(const char* text, const char* word) {
  if (text == nullptr) return false;
  std::string t(text);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.find(word) != std::string::npos;
}

// libarchive names the method inside its format name: "lha -lh5-", "ZIP 2.0 (deflation)",
// "CAB 1.3 (MSZIP)". The short name is what listings show.
std::string MethodName(const char* format) {
  const std::string name = format ? format : "";
  const std::size_t lha = name.find(" -l");
  if (lha != std::string::npos) return name.substr(lha + 1);
  const std::size_t open = name.find('(');
  const std::size_t close = name.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return name;
  const std::string inner = name.substr(open + 1, close - open - 1);
  if (inner == "deflation") return "deflate";
  if (inner == "uncompressed" || inner == "NONE") return "stored";
  return inner;
}

}  // namespace

LibarchiveSource::~LibarchiveSource() { Close(); }

void LibarchiveSource::Close() {
  if (a_ != nullptr) archive_read_free(a_);
  a_ = nullptr;
  if (window_.fd >= 0) close(window_.fd);
  window_.fd = -1;
}

bool LibarchiveSource::OpenOwn(struct archive*, const std::string&, int&) { return false; }

bool LibarchiveSource::Open(const std::string& path, std::uint64_t offset) {
  path_ = path;
  a_ = archive_read_new();
  if (a_ == nullptr) {
    error_ = "out of memory";
    return false;
  }
  Enable(a_);
  int rc = ARCHIVE_OK;
  if (offset == 0 && OpenOwn(a_, path, rc)) {
    // Read through the family's own callbacks.
  } else if (offset == 0) {
    rc = archive_read_open_filename(a_, path.c_str(), kReadBlock);
  } else {
    window_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    window_.base = offset;
    window_.buffer.resize(kReadBlock);
    if (window_.fd < 0 || lseek(window_.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      error_ = std::string("cannot open the archive: ") + std::strerror(errno);
      return false;
    }
    archive_read_set_read_callback(a_, WindowRead);
    archive_read_set_seek_callback(a_, WindowSeek);
    archive_read_set_skip_callback(a_, WindowSkip);
    archive_read_set_callback_data(a_, &window_);
    rc = archive_read_open1(a_);
  }
  if (rc != ARCHIVE_OK) {
    error_ = archive_error_string(a_) ? archive_error_string(a_) : "cannot open the archive";
    return false;
  }
  return true;
}

ReadStatus LibarchiveSource::Fail(int rc) {
  const char* msg = archive_error_string(a_);
  error_ = msg ? msg : "broken archive data";
  // libarchive tells the kind of fault only in its message.
  if (ContainsNoCase(msg, "crc") || ContainsNoCase(msg, "checksum")) {
    errorCode_ = kErrCrc;
  } else if (ContainsNoCase(msg, "passphrase") || ContainsNoCase(msg, "encrypt") ||
             ContainsNoCase(msg, "unsupported") || ContainsNoCase(msg, "not supported")) {
    errorCode_ = kErrNotSupported;
  } else {
    errorCode_ = kErrFormat;
  }
  return rc == ARCHIVE_FATAL ? ReadStatus::Fatal : ReadStatus::ItemError;
}

bool LibarchiveSource::Accept(std::string&) { return true; }

std::string LibarchiveSource::DecodeName(const char* name) { return names_.Decode(name); }

std::string LibarchiveSource::MemberName(struct archive_entry* e, std::size_t index) {
  // libarchive gives no name when it cannot convert one; a numbered name stands in.
  const char* name = archive_entry_pathname(e);
  return name ? DecodeName(name) : "%3F" + std::to_string(index + 1);
}

ReadStatus LibarchiveSource::Next(Entry& entry) {
  struct archive_entry* e = nullptr;
  const int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return ReadStatus::End;
  if (rc < ARCHIVE_WARN) {
    // FAILED: this header is unusable but the next can be read; FATAL: nothing more can.
    ++index_;
    return Fail(first_ ? ARCHIVE_FATAL : rc);
  }
  if (first_) {
    first_ = false;
    if (!Accept(error_)) return ReadStatus::Fatal;
  }
  entry = Entry{};
  Item& item = entry.item;
  item.name = MemberName(e, index_++);
  while (item.name.size() > 1 && item.name.back() == '/') item.name.pop_back();
  entry.sizeKnown = archive_entry_size_is_set(e) != 0;
  item.size = entry.sizeKnown ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
  entry.hasMtime = archive_entry_mtime_is_set(e) != 0;
  item.mtime = entry.hasMtime ? archive_entry_mtime(e) : 0;
  item.mode = archive_entry_perm(e) & 07777;
  if (item.mode == 0) item.mode = 0644;
  item.method = MethodName(archive_format_name(a_));
  const char* hard = archive_entry_hardlink(e);
  switch (archive_entry_filetype(e)) {
    case AE_IFDIR:
      entry.kind = EntryKind::Directory;
      break;
    case AE_IFLNK: {
      entry.kind = EntryKind::Symlink;
      const char* target = archive_entry_symlink(e);
      item.linkTarget = DecodeName(target ? target : "");
      break;
    }
    case AE_IFREG:
    case 0:
      entry.kind = EntryKind::File;
      break;
    default:
      entry.kind = EntryKind::Special;
  }
  if (hard != nullptr && entry.kind != EntryKind::Directory) {
    entry.kind = EntryKind::Hardlink;
    entry.hardlinkTarget = DecodeName(hard);
    while (!entry.hardlinkTarget.empty() && entry.hardlinkTarget.back() == '/') {
      entry.hardlinkTarget.pop_back();
    }
  }
  item.isDirectory = entry.kind == EntryKind::Directory;
  item.isSymlink = entry.kind == EntryKind::Symlink;
  return ReadStatus::Ok;
}

ReadStatus LibarchiveSource::ReadData(const BlockSink& sink) {
  for (;;) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a_, &data, &size, &offset);
    if (rc == ARCHIVE_EOF) return ReadStatus::End;
    if (rc != ARCHIVE_OK) return Fail(rc);
    if (size > 0 && !sink(data, size, static_cast<std::uint64_t>(offset))) {
      return ReadStatus::Stopped;
    }
  }
}

}  // namespace engine
