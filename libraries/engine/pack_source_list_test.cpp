#include "pack_source_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using engine::EntryKind;
using engine::PackSource;

PackSource Source(const char* path, const char* name, EntryKind kind = EntryKind::File,
                  const char* link = "") {
  PackSource s;
  s.path = path;
  s.name = name;
  s.kind = kind;
  s.size = 12345678901ULL;
  s.mtime = -86400;
  s.mode = 0755;
  s.uid = 1000;
  s.gid = 4000000000U;
  s.linkTarget = link;
  return s;
}

// Paths that share their folder with the stored name, and those that do not, in runs and
// back and forth, come back exactly as they went in.
TEST(PackSourceList, GivesBackEverySourceAsAdded) {
  const std::vector<PackSource> in = {
      Source("/base/a/b.txt", "a/b.txt"),
      Source("/base/a/c.txt", "a/c.txt"),
      Source("/other/a/b.txt", "a/b.txt"),
      Source("/base/x", "x", EntryKind::Symlink, "../elsewhere/表"),
      Source("b.txt", "b.txt"),                          // no folder in front
      Source("/base/abc", "bc"),                         // ends with the name, not at a "/"
      Source("/base/sub/../y", "y", EntryKind::Hardlink, "a/b.txt"),
      Source("/base/表/ソ/能.txt", "表/ソ/能.txt"),
      Source("/base/dir", "dir", EntryKind::Directory),
      Source("/base/", ""),
  };
  engine::PackSourceList list;
  for (const PackSource& s : in) list.Add(s);
  list.Shrink();
  ASSERT_EQ(list.size(), in.size());
  std::size_t i = 0;
  for (const PackSource& got : list) {
    const PackSource& want = in[i];
    EXPECT_EQ(got.path, want.path) << i;
    EXPECT_EQ(list.Path(i), want.path) << i;
    EXPECT_EQ(got.name, want.name) << i;
    EXPECT_EQ(list.Name(i), want.name) << i;
    EXPECT_EQ(got.linkTarget, want.linkTarget) << i;
    EXPECT_EQ(got.kind, want.kind) << i;
    EXPECT_EQ(got.size, want.size) << i;
    EXPECT_EQ(got.mtime, want.mtime) << i;
    EXPECT_EQ(got.mode, want.mode) << i;
    EXPECT_EQ(got.uid, want.uid) << i;
    EXPECT_EQ(got.gid, want.gid) << i;
    ++i;
  }
  EXPECT_EQ(i, in.size());
}

// Past the first block of records and of text (thousands of sources, megabytes of names),
// every source still comes back whole, read in any order: kept in memory, spilled to a
// scratch file, or kept because the file cannot be made; and read on another thread at the
// same time through a reader of its own.
TEST(PackSourceList, KeepsEverySourceAcrossItsBlocks) {
  constexpr int kCount = 9000;
  const auto make = [](int i) {
    const std::string name = "d" + std::to_string(i % 7) + "/" + std::string(200 + i % 50, 'a' + i % 26) +
                             std::to_string(i);
    const std::string path = (i % 3 ? "/base/" : "/elsewhere/") + name + (i % 3 ? "" : ".orig");
    return Source(path.c_str(), name.c_str(), i % 5 ? EntryKind::File : EntryKind::Symlink,
                  i % 5 ? "" : std::string(i % 300, 'l').c_str());
  };
  const engine_test::TempDir t;
  const struct {
    const char* what;
    std::string folder;  // empty: no spilling
    bool spilled;
  } cases[] = {
      {"in memory", "", false},
      {"spilled", t.path(), true},
      {"no room for the scratch file", t / "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine::PackSourceList list;
    if (!c.folder.empty()) list.SpillPast(c.folder, 0);
    for (int i = 0; i < kCount; ++i) list.Add(make(i));
    list.Shrink();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(list.Spilled(), c.spilled);
    const auto check = [&](int from, int step) {
      for (int i = from; i >= 0; i -= step) {
        const PackSource want = make(i);
        const PackSource got = list[static_cast<std::size_t>(i)];
        ASSERT_EQ(got.path, want.path) << i;
        ASSERT_EQ(got.name, want.name) << i;
        ASSERT_EQ(got.linkTarget, want.linkTarget) << i;
        ASSERT_EQ(got.kind, want.kind) << i;
        ASSERT_EQ(list.Path(static_cast<std::size_t>(i)), want.path) << i;
      }
    };
    std::thread other([&] {
      engine::PackSourceList::Reader reader(list);
      for (int i = kCount - 2; i >= 0; i -= 5) {
        const PackSource want = make(i);
        ASSERT_EQ(reader.Path(static_cast<std::size_t>(i)), want.path) << i;
        ASSERT_EQ(reader.Size(static_cast<std::size_t>(i)), want.size) << i;
      }
    });
    check(kCount - 1, 7);
    other.join();
    for (int i = 0; i < kCount; i += 997) EXPECT_EQ(list.Name(static_cast<std::size_t>(i)), make(i).name);
  }
}

// Names and link texts are kept with 16-bit lengths: a longer one is refused, never cut.
TEST(PackSourceList, RefusesANameOrLinkItCannotHoldWhole) {
  engine::PackSourceList list;
  const std::string longest(65535, 'n');
  list.Add(Source(("/base/" + longest).c_str(), longest.c_str()));
  EXPECT_EQ(list.Name(0), longest);
  const std::string tooLong(65536, 'n');
  EXPECT_THROW(list.Add(Source("/base/x", tooLong.c_str())), std::length_error);
  EXPECT_THROW(list.Add(Source("/base/x", "x", EntryKind::Symlink, tooLong.c_str())),
               std::length_error);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
