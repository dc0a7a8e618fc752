#include "libarchive_source.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace engine {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

// Callbacks that show libarchive a file from an offset on, as if it began there, with the
// rewrites made.
la_ssize_t WindowRead(struct archive*, void* data, const void** block) {
  auto* w = static_cast<LibarchiveSource::Window*>(data);
  ssize_t n;
  do {
    n = read(w->fd, w->buffer.data(), w->buffer.size());
  } while (n < 0 && errno == EINTR);
  *block = w->buffer.data();
  if (n <= 0) return n;
  const std::uint64_t from = w->pos, to = w->pos + static_cast<std::uint64_t>(n);
  auto r = std::upper_bound(w->rewrites.begin(), w->rewrites.end(), from,
                            [](std::uint64_t at, const auto& rw) { return at < rw.at; });
  if (r != w->rewrites.begin()) --r;
  for (; r != w->rewrites.end() && r->at < to; ++r) {
    const std::uint64_t lo = std::max(from, r->at);
    const std::uint64_t hi = std::min(to, r->at + r->bytes.size());
    if (lo < hi) std::memcpy(&w->buffer[lo - from], &r->bytes[lo - r->at], hi - lo);
  }
  w->pos = to;
  return n;
}
la_int64_t WindowSeek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* w = static_cast<LibarchiveSource::Window*>(data);
  const off_t base = static_cast<off_t>(w->base);
  const off_t at = lseek(w->fd, whence == SEEK_SET ? base + offset : offset, whence);
  if (at < 0) return ARCHIVE_FATAL;
  w->pos = static_cast<std::uint64_t>(at - base);
  return at - base;
}
la_int64_t WindowSkip(struct archive*, void* data, la_int64_t request) {
  auto* w = static_cast<LibarchiveSource::Window*>(data);
  if (lseek(w->fd, request, SEEK_CUR) < 0) return 0;
  w->pos += static_cast<std::uint64_t>(request);
  return request;
}

bool ContainsNoCase(const char* text, const char* word) {
  if (text == nullptr) return false;
  std::string t(text);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.find(word) != std::string::npos;
}

// libarchive tells the kind of a fault only in its message. First match wins: "Encryption
// is not supported" is about a password, not a method.
struct FaultWord {
  const char* word;
  int code;
};
constexpr FaultWord kFaultWords[] = {
    {"passphrase", kErrEncrypted},
    {"encrypt", kErrEncrypted},
    {"decrypt", kErrEncrypted},
    {"crc", kErrCrc},
    {"checksum", kErrCrc},
    {"truncat", kErrTruncated},
    {"ends early", kErrTruncated},  // our own decoders of compressed tars
    {"premature end", kErrTruncated},
    {"unexpected end", kErrTruncated},
    {"no progress is possible", kErrTruncated},  // xz: the input ended inside the stream
    {"decompression failed (-5)", kErrTruncated},  // zlib's Z_BUF_ERROR: the same for deflate
    {"unsupported", kErrNotSupported},
    {"not supported", kErrNotSupported},
};

// libarchive's message without the line break some of them end in.
std::string Message(const char* msg, const char* otherwise) {
  std::string text = msg ? msg : otherwise;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

int FaultCode(const char* message) {
  for (const FaultWord& f : kFaultWords) {
    if (ContainsNoCase(message, f.word)) return f.code;
  }
  return kErrFormat;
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

std::vector<LibarchiveSource::Rewrite> LibarchiveSource::Rewrites(int, std::uint64_t) { return {}; }

// Every answer of libarchive passes here. OK goes on. WARN goes on and is kept as a warning,
// unless it reports a check value the data failed (libarchive only warns about those).
// RETRY: a damaged header was passed over and the next can be read. FAILED: this item is
// lost, the next can be read. FATAL: nothing more can be read.
ReadStatus LibarchiveSource::Answer(int rc, Call call) {
  if (rc == ARCHIVE_OK) return ReadStatus::Ok;
  if (rc == ARCHIVE_EOF) return ReadStatus::End;
  const char* msg = archive_error_string(a_);
  const int code = FaultCode(msg);
  if (rc == ARCHIVE_WARN && (call != Call::Data || code != kErrCrc)) {
    warning_ = Message(msg, "warning without a text");
    return ReadStatus::Ok;
  }
  error_ = Message(msg, "broken archive data");
  errorCode_ = code;
  if (rc == ARCHIVE_FATAL || call == Call::Open) return ReadStatus::Fatal;
  if (rc == ARCHIVE_RETRY && call == Call::Header) return ReadStatus::Skipped;
  return ReadStatus::ItemError;
}

bool LibarchiveSource::Open(const std::string& path, std::uint64_t offset) {
  path_ = path;
  if (!Check(path, error_)) {
    errorCode_ = kErrFormat;
    return false;
  }
  a_ = archive_read_new();
  if (a_ == nullptr) {
    error_ = "out of memory";
    return false;
  }
  Enable(a_);
  int rc = ARCHIVE_OK;
  if (offset == 0 && OpenOwn(a_, path, rc)) {
    // Read through the family's own callbacks.
  } else {
    window_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    window_.base = offset;
    if (window_.fd >= 0) window_.rewrites = Rewrites(window_.fd, offset);
    if (offset == 0 && window_.rewrites.empty()) {
      if (window_.fd >= 0) close(window_.fd);
      window_.fd = -1;
      rc = archive_read_open_filename(a_, path.c_str(), kReadBlock);
    } else {
      if (window_.fd < 0 || lseek(window_.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error_ = std::string("cannot open the archive: ") + std::strerror(errno);
        errorCode_ = kErrOpen;
        return false;
      }
      window_.buffer.resize(kReadBlock);
      archive_read_set_read_callback(a_, WindowRead);
      archive_read_set_seek_callback(a_, WindowSeek);
      archive_read_set_skip_callback(a_, WindowSkip);
      archive_read_set_callback_data(a_, &window_);
      rc = archive_read_open1(a_);
    }
  }
  if (Answer(rc, Call::Open) != ReadStatus::Ok) {
    if (error_.empty()) error_ = "cannot open the archive";
    return false;
  }
  return true;
}

bool LibarchiveSource::Check(const std::string&, std::string&) { return true; }

bool LibarchiveSource::Accept(std::string&) { return true; }

std::string LibarchiveSource::DecodeName(const char* name) { return names_.Decode(name); }

std::string LibarchiveSource::MemberName(struct archive_entry* e, std::size_t index) {
  // libarchive gives no name when it cannot convert one; a numbered name stands in.
  const char* name = archive_entry_pathname(e);
  return name ? DecodeName(name) : "%3F" + std::to_string(index + 1);
}

ReadStatus LibarchiveSource::Next(Entry& entry) {
  warning_.clear();
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  // A run of damaged blocks is one skip; each retry must move on, or the damage is fatal.
  la_int64_t last = archive_read_header_position(a_);
  while (rc == ARCHIVE_RETRY && inDamage_) {
    rc = archive_read_next_header(a_, &e);
    const la_int64_t at = archive_read_header_position(a_);
    if (rc == ARCHIVE_RETRY && at <= last) rc = ARCHIVE_FATAL;
    last = at;
  }
  const ReadStatus status = Answer(rc, Call::Header);
  inDamage_ = status == ReadStatus::Skipped;
  if (status != ReadStatus::Ok) {
    if (status == ReadStatus::ItemError) ++index_;
    return status;
  }
  if (first_) {
    first_ = false;
    if (!Accept(error_)) {
      errorCode_ = kErrOpen;
      return ReadStatus::Fatal;
    }
  }
  entry = Entry{};
  Item& item = entry.item;
  item.name = MemberName(e, index_++);
  while (item.name.size() > 1 && item.name.back() == '/') item.name.pop_back();
  entry.sizeKnown = archive_entry_size_is_set(e) != 0;
  item.size = entry.sizeKnown ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
  entry.sparse = archive_entry_sparse_count(e) > 0;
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
  warning_.clear();
  for (;;) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const ReadStatus status =
        Answer(archive_read_data_block(a_, &data, &size, &offset), Call::Data);
    if (status != ReadStatus::Ok) return status;
    if (size > 0 && !sink(data, size, static_cast<std::uint64_t>(offset))) {
      return ReadStatus::Stopped;
    }
  }
}

}  // namespace engine
