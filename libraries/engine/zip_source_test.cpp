// Our ZIP reader against libarchive's on real archives (tests/fixtures, recipes in its
// README): the same members, names, times, modes and data; what ours leaves alone goes to
// libarchive whole; damage in one member costs that member only.
#include "zip_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "utf8_locale.h"
#include "zip_format.h"

namespace {

using engine::Entry;
using engine::ReadStatus;

std::string Fixture(const std::string& rel) {
  return engine_test::SourcePath("tests/fixtures/" + rel);
}

// One member as a reader gives it: its header, data and how the data ended.
struct Read {
  Entry entry;
  std::string data;
  ReadStatus status = ReadStatus::Ok;
  int code = 0;
};

// Opens `path` at offset 0 and gives an empty list when that fails. It stops at the first status
// other than Ok from Next, so an error ends the list the same way the last member does. Data is
// read only for file entries.
std::vector<Read> ReadAll(engine::ItemSource& source, const std::string& path) {
  std::vector<Read> out;
  if (!source.Open(path, 0)) return out;
  for (;;) {
    Read r;
    if (source.Next(r.entry) != ReadStatus::Ok) break;
    if (r.entry.kind == engine::EntryKind::File) {
      // Each piece is placed at its own offset. If the reader delivers from an earlier offset, the
      // later bytes are cut off. A gap is filled with zero bytes: with 4000 bytes held and a piece
      // at 4096, 96 zeros come first.
      r.status = source.ReadData([&](const void* data, std::size_t size, std::uint64_t offset) {
        r.data.resize(offset);
        r.data.append(static_cast<const char*>(data), size);
        return true;
      });
      // A clean end records 0, so `code` differs between the readers only when a member's data
      // ends in an error.
      r.code = r.status == ReadStatus::End ? 0 : source.LastErrorCode();
    }
    out.push_back(std::move(r));
  }
  return out;
}

TEST(ZipSource, ReadsWhatLibarchiveReadsTheSame) {
  // Unflagged non-ASCII names are decoded under a UTF-8 locale for both readers, so the names can
  // be compared byte for byte.
  const engine::Utf8Locale locale;
  for (const char* fixture :
       {"zip/cp932_deflate.zip", "zip/cp932_stored.zip", "zip/cp932_backslash.zip",
        "zip/zip64.zip", "zip/utf8_noflag.zip", "zip/utf8_flag_7zz.zip", "zip/folders_dos.zip",
        "zip/data_descriptor.zip", "hostile/crc_error.zip", "hostile/dotdot.zip",
        "hostile/absolute.zip", "hostile/backslash.zip"}) {
    engine::ZipSource ours(engine::LibarchiveZipReader, nullptr);
    const std::vector<Read> a = ReadAll(ours, Fixture(fixture));
    // Every fixture here must be read by our reader itself, not handed to the fallback.
    EXPECT_TRUE(ours.ReadsItself()) << fixture;
    const std::unique_ptr<engine::ItemSource> theirs = engine::LibarchiveZipReader();
    const std::vector<Read> b = ReadAll(*theirs, Fixture(fixture));
    // Without this check, both readers failing to open the file would give two equal empty lists
    // and the test would pass.
    ASSERT_FALSE(b.empty()) << fixture;
    ASSERT_EQ(a.size(), b.size()) << fixture;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const engine::Item& x = a[i].entry.item;
      const engine::Item& y = b[i].entry.item;
      SCOPED_TRACE(std::string(fixture) + ": " + y.name);
      EXPECT_EQ(x.name, y.name);
      EXPECT_EQ(a[i].entry.kind, b[i].entry.kind);
      EXPECT_EQ(x.size, y.size);
      EXPECT_EQ(x.mtime, y.mtime);
      EXPECT_EQ(x.mode, y.mode);
      EXPECT_EQ(x.method, y.method);
      EXPECT_TRUE(a[i].data == b[i].data);
      EXPECT_EQ(a[i].status, b[i].status);
      EXPECT_EQ(a[i].code, b[i].code);
    }
  }
}

TEST(ZipSource, LeavesWhatItDoesNotReadToLibarchive) {
  for (const char* fixture :
       {"zip/deflate64_first.zip", "hostile/symlink.zip", "hostile/truncated.zip",
        "hostile/inconsistent_size.zip", "hostile/size_beyond.zip",
        "hostile/size_beyond_zip64.zip"}) {
    engine::ZipSource ours(engine::LibarchiveZipReader, nullptr);
    // Open still succeeds for these archives, because the fallback reader takes them over.
    EXPECT_TRUE(ours.Open(Fixture(fixture), 0)) << fixture;
    EXPECT_FALSE(ours.ReadsItself()) << fixture;
  }
}

}  // namespace
