#include "tar_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace engine {

namespace {

// ustar's fields: offset and width.
struct Field {
  std::size_t at, width;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12},
    kMtime{136, 12}, kSum{148, 8}, kType{156, 1}, kLink{157, 100}, kMagic{257, 8},
    kDevMajor{329, 8}, kDevMinor{337, 8}, kPrefix{345, 155};

// The largest value `width - 1` octal digits hold, plus one.
constexpr std::uint64_t OctalLimit(const Field& f) { return std::uint64_t{1} << (3 * (f.width - 1)); }

bool FitsOctal(std::int64_t value, const Field& f) {
  return value >= 0 && static_cast<std::uint64_t>(value) < OctalLimit(f);
}

bool Ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Octal digits ended by a NUL, as GNU tar writes them; base 256 (the first byte's high bit
// set, then the value big-endian in two's complement) when they do not fit.
void PutNumber(char* block, const Field& f, std::int64_t value) {
  char* p = block + f.at;
  if (FitsOctal(value, f)) {
    auto v = static_cast<std::uint64_t>(value);
    p[f.width - 1] = '\0';
    for (std::size_t i = f.width - 1; i-- > 0; v >>= 3) p[i] = static_cast<char>('0' + (v & 7));
    return;
  }
  auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = f.width; i-- > 0;) {
    const bool inValue = f.width - 1 - i < sizeof v;
    p[i] = static_cast<char>(inValue ? v & 0xFF : value < 0 ? 0xFF : 0);
    if (inValue) v >>= 8;
  }
  p[0] = static_cast<char>(value < 0 ? 0xFF : 0x80);
}

// The longest start of `s` that fits `width` bytes without cutting a UTF-8 character.
std::string_view Cut(std::string_view s, std::size_t width) {
  if (s.size() <= width) return s;
  std::size_t n = width;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

void PutText(char* block, const Field& f, std::string_view s) {
  // An empty view may hold no pointer at all, which memcpy must never be given.
  if (!s.empty()) std::memcpy(block + f.at, s.data(), std::min(s.size(), f.width));
}

// Where a name splits into ustar's prefix and name fields ("prefix/name"): the slash's
// index, 0 when the name fits the name field alone, npos when it fits neither way.
std::size_t Split(std::string_view name) {
  if (name.size() <= kName.width) return 0;
  // Folders end in "/": that slash cannot be the split, as the name part would be empty.
  const std::size_t slash = name.substr(0, name.size() - 1).rfind('/', kPrefix.width);
  if (slash == std::string_view::npos || slash == 0 || name.size() - slash - 1 > kName.width) {
    return std::string_view::npos;
  }
  return slash;
}

std::size_t Digits(std::size_t n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// One pax record, "<length> key=value\n", its length counting itself.
void AppendRecord(std::string& out, std::string_view key, std::string_view value) {
  const std::size_t rest = key.size() + value.size() + 3;  // " ", "=", "\n"
  std::size_t length = rest + Digits(rest);
  if (Digits(length) != Digits(rest)) ++length;
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%zu", length);
  out.append(digits, static_cast<std::size_t>(n));
  out += ' ';
  out.append(key);
  out += '=';
  out.append(value);
  out += '\n';
}

void AppendNumberRecord(std::string& out, std::string_view key, std::int64_t value) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  AppendRecord(out, key, std::string_view(digits, static_cast<std::size_t>(n)));
}

// A header's check sum: the sum of its bytes, those of the check sum field counted as blanks.
unsigned CheckSum(const unsigned char* block) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) sum += block[i];  // one loop, vectorised
  for (std::size_t i = kSum.at; i < kSum.at + kSum.width; ++i) sum += ' ' - block[i];
  return sum;
}

// Fills the check sum of a block whose other fields are written.
void Seal(char* block) {
  // Six digits, a NUL and a blank.
  std::snprintf(block + kSum.at, kSum.width, "%06o", CheckSum(reinterpret_cast<unsigned char*>(block)));
  block[kSum.at + 7] = ' ';
}

// Appends a zeroed block and writes the fields every header has.
char* NewBlock(std::string& out, char type, std::uint32_t mode, std::int64_t mtime) {
  out.append(kTarBlock, '\0');
  char* block = out.data() + out.size() - kTarBlock;
  PutNumber(block, kMode, mode & 07777);
  PutNumber(block, kMtime, mtime);
  block[kType.at] = type;
  std::memcpy(block + kMagic.at, "ustar\0" "00", kMagic.width);
  PutNumber(block, kDevMajor, 0);
  PutNumber(block, kDevMinor, 0);
  return block;
}

std::uint64_t Padded(std::uint64_t size) { return (size + kTarBlock - 1) / kTarBlock * kTarBlock; }

}  // namespace

void AppendTarHeader(const TarEntry& e, std::string& out) {
  const std::size_t split = Split(e.name);
  const bool path = split == std::string_view::npos || !Ascii(e.name);
  const bool linkpath = e.link.size() > kLink.width || !Ascii(e.link);
  const bool size = !FitsOctal(static_cast<std::int64_t>(e.size), kSize);
  const bool uid = !FitsOctal(e.uid, kUid), gid = !FitsOctal(e.gid, kGid);
  const bool mtime = !FitsOctal(e.mtime, kMtime);
  if (path || linkpath || size || uid || gid || mtime) {
    // The records go after the extended header's block, which then gets their length.
    const std::size_t at = out.size();
    NewBlock(out, 'x', 0644, FitsOctal(e.mtime, kMtime) ? e.mtime : 0);
    if (path) AppendRecord(out, "path", e.name);
    if (linkpath) AppendRecord(out, "linkpath", e.link);
    if (size) AppendNumberRecord(out, "size", static_cast<std::int64_t>(e.size));
    if (uid) AppendNumberRecord(out, "uid", e.uid);
    if (gid) AppendNumberRecord(out, "gid", e.gid);
    if (mtime) AppendNumberRecord(out, "mtime", e.mtime);
    const std::size_t records = out.size() - at - kTarBlock;
    out.append(Padded(records) - records, '\0');
    char* block = out.data() + at;
    PutText(block, kName, "././@PaxHeader");
    PutNumber(block, kUid, 0);
    PutNumber(block, kGid, 0);
    PutNumber(block, kSize, static_cast<std::int64_t>(records));
    Seal(block);
  }
  char* block = NewBlock(out, e.type, e.mode, e.mtime);
  if (split == 0 || split == std::string_view::npos) {
    // A name that fits neither way keeps what fits; its pax record holds all of it.
    PutText(block, kName, Cut(e.name, kName.width));
  } else {
    PutText(block, kPrefix, e.name.substr(0, split));
    PutText(block, kName, e.name.substr(split + 1));
  }
  PutText(block, kLink, Cut(e.link, kLink.width));
  PutNumber(block, kUid, e.uid);
  PutNumber(block, kGid, e.gid);
  PutNumber(block, kSize, static_cast<std::int64_t>(e.size));
  Seal(block);
}

bool TarWalker::Feed(const unsigned char* data, std::size_t size) {
  if (!error_.empty()) return false;
  total_ += size;
  while (size > 0) {
    if (skip_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
      skip_ -= n;
      data += n;
      size -= n;
      continue;
    }
    if (zeroBlocks_ >= 2) {
      // After the end only the record's padding may follow.
      if (std::any_of(data, data + size, [](unsigned char c) { return c != 0; })) {
        error_ = "data after the end of the archive";
        return false;
      }
      return true;
    }
    const std::size_t n = std::min(kTarBlock - filled_, size);
    std::memcpy(block_ + filled_, data, n);
    filled_ += n;
    data += n;
    size -= n;
    if (filled_ == kTarBlock) {
      filled_ = 0;
      if (!Header(block_)) return false;
    }
  }
  return true;
}

bool TarWalker::Fail(const char* what) {
  error_ = "header " + std::to_string(members_ + 1) + ": " + what;
  return false;
}

bool TarWalker::Header(const unsigned char* b) {
  if (std::all_of(b, b + kTarBlock, [](unsigned char c) { return c == 0; })) {
    if (pax_) {
      return Fail("an extended header without its member");
    }
    ++zeroBlocks_;
    return true;
  }
  if (zeroBlocks_ > 0) {
    return Fail("a member after an end block");
  }
  unsigned stored = 0;
  for (std::size_t i = kSum.at; i < kSum.at + 6; ++i) {
    if (b[i] < '0' || b[i] > '7') {
      return Fail("no check sum");
    }
    stored = stored * 8 + (b[i] - '0');
  }
  if (stored != CheckSum(b) || std::memcmp(b + kMagic.at, "ustar\0" "00", kMagic.width) != 0) {
    return Fail("its check sum or magic does not match");
  }
  std::uint64_t size = 0;
  const unsigned char* s = b + kSize.at;
  if (s[0] & 0x80) {
    // Base 256: positive values only (0x80), at most 63 bits.
    for (std::size_t i = 1; i < kSize.width; ++i) {
      if (size >> 55) {
        return Fail("its size is too large");
      }
      size = size << 8 | s[i];
    }
    if (s[0] != 0x80) {
      return Fail("its size is negative");
    }
  } else {
    for (std::size_t i = 0; i < kSize.width && s[i] != 0 && s[i] != ' '; ++i) {
      if (s[i] < '0' || s[i] > '7') {
        return Fail("its size is not a number");
      }
      size = size * 8 + (s[i] - '0');
    }
  }
  skip_ = Padded(size);
  if (b[kType.at] == 'x') {
    if (pax_) {
      return Fail("two extended headers in a row");
    }
    pax_ = true;
  } else {
    pax_ = false;
    ++members_;
  }
  return true;
}

bool TarWalker::Finish(std::string& why) const {
  if (!error_.empty()) {
    why = error_;
  } else if (zeroBlocks_ < 2 || skip_ > 0 || filled_ > 0) {
    why = "the archive ends early";
  } else if (total_ % kTarRecord != 0) {
    why = "the archive ends inside a record";
  } else {
    return true;
  }
  return false;
}

}  // namespace engine
