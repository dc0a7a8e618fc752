// Probe: the family of an archive from its first bytes, asking each registered family; for a
// self-extracting .exe, a bounded scan for an archive inside it; for one of our ELF
// self-extractors, the archive after the program.
#include "probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "format.h"

namespace engine {

namespace {

constexpr std::size_t kHead = 4096;
constexpr std::size_t kExeScan = 1 << 20;
constexpr std::size_t kTail = 65536 + 22;  // a ZIP end record and the longest comment

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

const FormatUnit* FromHead(const unsigned char* p, std::size_t n) {
  for (const FormatUnit* unit : Formats()) {
    if (unit->probe != nullptr && unit->probe(p, n)) return unit;
  }
  return nullptr;
}

Located ScanExe(int fd, std::uint64_t fileSize) {
  std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kExeScan, fileSize)));
  const ssize_t n = pread(fd, buf.data(), buf.size(), 0);
  if (n <= 0) return {};
  const std::size_t len = static_cast<std::size_t>(n);
  std::vector<const FormatUnit*> inside;
  for (const FormatUnit* unit : Formats()) {
    if (unit->inSelfExtractor) inside.push_back(unit);
  }
  for (std::size_t i = 1; i < len; ++i) {
    for (const FormatUnit* unit : inside) {
      if (unit->probe(buf.data() + i, len - i)) return {unit->format, i};
    }
  }
  // Families found from the end; their readers find the start themselves.
  const std::uint64_t tail = std::min<std::uint64_t>(kTail, fileSize);
  std::vector<unsigned char> end(static_cast<std::size_t>(tail));
  const ssize_t m = pread(fd, end.data(), end.size(), static_cast<off_t>(fileSize - tail));
  if (m <= 0) return {};
  for (const FormatUnit* unit : Formats()) {
    if (unit->probeTail != nullptr && unit->probeTail(end.data(), static_cast<std::size_t>(m))) {
      return {unit->format, 0};
    }
  }
  return {};
}

// Where an ELF program's own bytes end: past its segments, its sections and their table.
// Our self-extractors are such programs with the archive appended. 0 when it cannot tell.
std::uint64_t ElfEnd(int fd, const unsigned char* h, std::size_t n, std::uint64_t fileSize) {
  if (n < 64 || h[5] != 1 /* little-endian */ || (h[4] != 1 && h[4] != 2)) return 0;
  const bool wide = h[4] == 2;
  auto word = [&](const unsigned char* p) -> std::uint64_t {
    return wide ? Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32 : Le32(p);
  };
  const std::uint64_t phoff = word(h + (wide ? 0x20 : 0x1C));
  const std::uint64_t shoff = word(h + (wide ? 0x28 : 0x20));
  const std::size_t phsize = Le16(h + (wide ? 0x36 : 0x2A)), phnum = Le16(h + (wide ? 0x38 : 0x2C));
  const std::size_t shsize = Le16(h + (wide ? 0x3A : 0x2E)), shnum = Le16(h + (wide ? 0x3C : 0x30));
  std::uint64_t end = std::max(phoff + phsize * phnum, shoff + shsize * shnum);
  // A table entry: its offset and size in the file (a section of no bytes counts nothing).
  auto scan = [&](std::uint64_t table, std::size_t size, std::size_t count, bool sections) {
    const std::size_t minSize = wide ? (sections ? 64 : 56) : (sections ? 40 : 32);
    if (size < minSize || count == 0 || table + size * count > fileSize) return;
    std::vector<unsigned char> t(size * count);
    if (pread(fd, t.data(), t.size(), static_cast<off_t>(table)) != static_cast<ssize_t>(t.size())) return;
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char* e = t.data() + i * size;
      std::uint64_t off, len;
      if (sections) {
        if (Le32(e + 4) == 8 /* no bytes in the file */) continue;
        off = word(e + (wide ? 0x18 : 0x10));
        len = word(e + (wide ? 0x20 : 0x14));
      } else {
        off = word(e + (wide ? 0x08 : 0x04));
        len = word(e + (wide ? 0x20 : 0x10));
      }
      end = std::max(end, off + len);
    }
  };
  scan(phoff, phsize, phnum, false);
  scan(shoff, shsize, shnum, true);
  return end < fileSize ? end : 0;
}

Located AfterElf(int fd, const unsigned char* h, std::size_t n, std::uint64_t fileSize) {
  const std::uint64_t at = ElfEnd(fd, h, n, fileSize);
  if (at == 0) return {};
  unsigned char head[kHead];
  const ssize_t got = pread(fd, head, sizeof head, static_cast<off_t>(at));
  if (got <= 0) return {};
  const std::size_t len = static_cast<std::size_t>(got);
  const FormatUnit* unit = FromHead(head, len);
  if (unit == nullptr) return {};
  // A family found from the end (ZIP) is read from the file's start; a compressed stream
  // after a program is taken for a tar (the tar reader reads a single compressed file too).
  const Format format = unit->format == Format::Compressed ? Format::Tar : unit->format;
  return {format, unit->probeTail != nullptr ? 0 : at};
}

}  // namespace

Located Locate(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  Located found;
  struct stat st;
  unsigned char head[kHead];
  const ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? pread(fd, head, sizeof head, 0) : -1;
  if (n > 0) {
    const std::size_t len = static_cast<std::size_t>(n);
    if (const FormatUnit* unit = FromHead(head, len)) {
      found.format = unit->refine != nullptr ? unit->refine(path) : unit->format;
    } else if (len >= 2 && head[0] == 'M' && head[1] == 'Z') {
      found = ScanExe(fd, static_cast<std::uint64_t>(st.st_size));
    } else if (len >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) {
      found = AfterElf(fd, head, len, static_cast<std::uint64_t>(st.st_size));
    }
  }
  close(fd);
  return found;
}

Format Probe(const std::string& path) { return Locate(path).format; }

}  // namespace engine
