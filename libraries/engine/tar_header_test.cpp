// Header blocks read back by libarchive, field by field, at ustar's limits and past them;
// and the walker that checks a written archive, on sound and broken streams.
#include "tar_header.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>

#include "utf8_locale.h"

namespace {

using engine::kTarBlock;
using engine::kTarRecord;
using engine::TarEntry;

// The longest name ustar's name field holds; the cases add one byte or a slash to go just past it.
const std::string k100(100, 'n');

struct HeaderCase {
  const char* what;
  std::string name;
  std::string link;
  char type;
  std::uint64_t size;
  std::int64_t mtime;
  std::uint32_t uid;
  std::size_t blocks;  // 1: ustar alone; 3: a pax header, its records, the ustar header
};

// Reads the first member's header of `stream` with libarchive.
struct Read {
  // Size, uid and gid start at -1, so a stream libarchive cannot read fails their checks instead
  // of matching a zero.
  std::string name, link;
  int type = 0;
  std::int64_t size = -1, mtime = 0, uid = -1, gid = -1, mode = 0;
};
// Leaves every field at its default when opening or the first header fails; the archive is freed
// either way.
Read ReadFirst(const std::string& stream) {
  const engine::Utf8Locale locale;  // pax names are UTF-8
  Read r;
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  struct archive_entry* e = nullptr;
  if (archive_read_open_memory(a, stream.data(), stream.size()) == ARCHIVE_OK &&
      archive_read_next_header(a, &e) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname_utf8(e);
    r.name = name ? name : "";
    const char* link = archive_entry_symlink_utf8(e);
    // A hard link has no symlink text, so its target is taken from the hard-link name instead.
    if (!link) link = archive_entry_hardlink_utf8(e);
    r.link = link ? link : "";
    r.type = static_cast<int>(archive_entry_filetype(e));
    r.size = archive_entry_size(e);
    r.mtime = archive_entry_mtime(e);
    r.uid = archive_entry_uid(e);
    r.gid = archive_entry_gid(e);
    r.mode = archive_entry_perm(e);
  }
  archive_read_free(a);
  return r;
}

TEST(TarHeader, ReadsBackAtUstarsLimitsAndPaxPastThem) {
  // The slash sits at index 154, the last byte the prefix field can reach, so Split cuts there and
  // leaves exactly 100 bytes for the name part.
  const std::string prefix155 = std::string(154, 'p') + "/";
  // The octal limits give the boundary rows: size's 12 bytes hold 11 digits, so 2^33 - 1 still
  // fits one block and 2^33 needs pax; uid's 8 bytes hold 7 digits, so 2^21 needs pax; any
  // negative time needs pax.
  const HeaderCase cases[] = {
      {"short", "a.txt", "", '0', 5, 1704164645, 1000, 1},
      {"a name of exactly 100 bytes", k100, "", '0', 0, 0, 0, 1},
      {"a folder of 99 bytes and its slash", std::string(99, 'd') + "/", "", '5', 0, 0, 0, 1},
      {"155 + 100 split at the slash", prefix155 + k100, "", '0', 0, 0, 0, 1},
      {"a name part of 101 bytes after the prefix", prefix155 + "n" + k100, "", '0', 0, 0, 0, 3},
      {"a prefix of 156 bytes", std::string(156, 'p') + "/n", "", '0', 0, 0, 0, 3},
      {"101 bytes without a slash", k100 + "x", "", '0', 0, 0, 0, 3},
      {"a folder of 100 bytes and its slash", k100 + "/", "", '5', 0, 0, 0, 3},
      {"not ASCII", "表/ソ/能力.txt", "", '0', 1, 0, 0, 3},
      {"a link of 100 bytes", "l", k100, '2', 0, 0, 0, 1},
      {"a link of 101 bytes", "l", k100 + "/", '2', 0, 0, 0, 3},
      {"a link not ASCII", "l", "表示.txt", '2', 0, 0, 0, 3},
      {"a hard link", "h", "a.txt", '1', 0, 0, 0, 1},
      {"8 GiB less one byte", "big", "", '0', (std::uint64_t{1} << 33) - 1, 0, 0, 1},
      {"8 GiB", "big", "", '0', std::uint64_t{1} << 33, 0, 0, 3},
      {"time before 1970", "old", "", '0', 0, -86400, 0, 3},
      {"time past 2242", "new", "", '0', 0, std::int64_t{1} << 33, 0, 3},
      {"a uid past 7 octal digits", "u", "", '0', 0, 0, 1u << 21, 3},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TarEntry e;
    e.name = c.name;
    e.link = c.link;
    e.type = c.type;
    e.size = c.size;
    e.mtime = c.mtime;
    e.uid = c.uid;
    // A gid unlike the uid makes a swap of the two fields show.
    e.gid = c.uid + 1;
    e.mode = 0755;
    std::string stream;
    engine::AppendTarHeader(e, stream);
    EXPECT_EQ(stream.size(), c.blocks * kTarBlock);
    stream.append(kTarRecord, '\0');  // data enough for libarchive to take the header
    const Read r = ReadFirst(stream);
    // A folder may come back with or without its final slash, and both are accepted.
    const std::string name = c.type == '5' ? c.name.substr(0, c.name.size() - 1) : c.name;
    EXPECT_TRUE(r.name == c.name || r.name == name) << r.name;
    EXPECT_EQ(r.link, c.link);
    if (c.type != '1') {  // a hard link has the type of what it links to
      EXPECT_EQ(r.type, c.type == '5' ? AE_IFDIR : c.type == '2' ? AE_IFLNK : AE_IFREG);
    }
    // Only a file row carries a size worth comparing.
    if (c.type == '0') {
      EXPECT_EQ(r.size, static_cast<std::int64_t>(c.size));
    }
    EXPECT_EQ(r.mtime, c.mtime);
    EXPECT_EQ(r.uid, c.uid);
    EXPECT_EQ(r.gid, c.uid + 1);
    EXPECT_EQ(r.mode, 0755);
  }
}

// A sound stream of two members (one with data, one behind a pax header) and its end.
std::string SoundStream() {
  // The layout: header a, two blocks of data (600 bytes padded), b's pax header and records (b is
  // not ASCII), b's ustar header, two end blocks, then zeros up to one record.
  std::string s;
  TarEntry a;
  a.name = "a.txt";
  a.size = 600;
  engine::AppendTarHeader(a, s);
  s.append("hello");
  s.append(2 * kTarBlock - 5, '\0');
  TarEntry b;
  b.name = "表.txt";
  engine::AppendTarHeader(b, s);
  s.append(2 * kTarBlock, '\0');
  // The stream is 4096 bytes here, so this adds 6144 to reach 10240.
  s.append(kTarRecord - s.size() % kTarRecord, '\0');
  return s;
}

// Feeds `s` in pieces of `piece` bytes, the last one shorter, and stops at the first refused piece
// with the walker's error.
bool Walk(const std::string& s, std::size_t piece, std::uint64_t& members, std::string& why) {
  engine::TarWalker w;
  for (std::size_t at = 0; at < s.size(); at += piece) {
    if (!w.Feed(reinterpret_cast<const unsigned char*>(s.data() + at), std::min(piece, s.size() - at))) {
      why = w.Error();
      return false;
    }
  }
  members = w.Members();
  return w.Finish(why);
}

TEST(TarWalker, CountsASoundStreamAndRefusesABrokenOne) {
  const std::string sound = SoundStream();
  // Pieces of 7 bytes straddle every block boundary, and the whole stream tests a single Feed.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kTarBlock, sound.size()}) {
    std::uint64_t members = 0;
    std::string why;
    EXPECT_TRUE(Walk(sound, piece, members, why)) << piece << ": " << why;
    EXPECT_EQ(members, 2u);
  }
  const std::size_t second = 3 * kTarBlock;  // the pax header of the second member
  struct Broken {
    const char* what;
    std::string stream;
  };
  auto change = [&](std::size_t at, char c) {
    std::string s = sound;
    s[at] = c;
    return s;
  };
  // Second + 2 blocks is b's ustar header, and byte 134 of it lies in the size field, so the
  // change breaks its check sum. Cutting after b's header leaves no end blocks, and cutting one
  // block off the end leaves a part record. The last row puts zero blocks where b's ustar header
  // should stand.
  const Broken cases[] = {
      {"a name byte changed", change(1, 'b')},
      {"the second member's size changed", change(second + 2 * kTarBlock + 124 + 10, '1')},
      {"cut inside the data", sound.substr(0, kTarBlock + 100)},
      {"no end blocks", sound.substr(0, second + 3 * kTarBlock)},
      {"cut inside the last record", sound.substr(0, sound.size() - kTarBlock)},
      {"something after the end", change(sound.size() - 1, 'x')},
      {"a pax header with no member after it", sound.substr(0, second + 2 * kTarBlock) +
                                                   std::string(kTarRecord, '\0')},
  };
  for (const Broken& c : cases) {
    std::uint64_t members = 0;
    std::string why;
    // Feed may accept a broken stream and leave the refusal to Finish, so only the combined result
    // and a non-empty reason are checked.
    EXPECT_FALSE(Walk(c.stream, 512, members, why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

}  // namespace
