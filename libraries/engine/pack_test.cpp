// The engine's writing side end to end: trees packed by our writers and read back by the
// tools people use (unzip, bsdtar, cabextract) and by ourselves; failures and aborts that
// must leave an existing archive byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine.h"
#include "pack_sources.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using engine::Command;
using engine::Format;
using engine::PackMode;
using engine::Request;
using engine::Result;
using engine::Stage;
using Strings = std::vector<std::string>;
using engine_test::InChild;
using engine_test::ReadFile;
using engine_test::TempDir;

constexpr std::int64_t kTime = 1704164645;  // 2024-01-02 03:04:05 UTC

void WriteFile(const std::string& path, const std::string& data, std::int64_t mtime = kTime) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int Sh(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Every entry below `dir`: relative name -> content ("/" for a folder) and time.
struct Seen {
  std::string data;
  std::int64_t mtime;
  bool operator==(const Seen& o) const { return data == o.data && mtime == o.mtime; }
};
std::map<std::string, Seen> Tree(const std::string& dir) {
  std::map<std::string, Seen> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    const std::string rel = e.path().lexically_relative(dir).string();
    out[rel] = {e.is_directory() ? "/" : ReadFile(e.path()), static_cast<std::int64_t>(st.st_mtime)};
  }
  return out;
}

// The names in `dir`, sorted.
Strings Names(const std::string& dir) {
  Strings out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string FuzzSeed(const std::string& rel) {
  return engine_test::SourcePath("fuzz/corpus/" + rel);
}

std::string Readme() {
  std::string s;
  for (int i = 1; i <= 40; ++i) {
    s += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  }
  return s;
}

// The tree every writer is tried on: Japanese names whose CP932 forms hold a 0x5C byte
// (表, ソ, 能), a "[" in a name, a subfolder, an empty folder, an empty file.
void MakeTree(const std::string& root) {
  WriteFile(root + "/readme.txt", Readme());
  WriteFile(root + "/表示.txt", "表示テキスト\n", kTime + 2);
  WriteFile(root + "/ソフト/能力.txt", "能力\n", kTime + 4);
  WriteFile(root + "/x[1].txt", "bracket\n", kTime + 6);
  WriteFile(root + "/empty.txt", "", kTime + 8);
  fs::create_directories(root + "/空/");
  const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
  utimensat(AT_FDCWD, (root + "/空").c_str(), times, 0);
  utimensat(AT_FDCWD, (root + "/ソフト").c_str(), times, 0);
}

Result Do(Request r, const engine::ProgressFn& progress = {}) { return engine::Run(r, progress); }

Request PackRequest(const std::string& archive, const std::string& base, Strings names,
                    Format format = Format::Zip) {
  Request r;
  r.command = Command::Pack;
  r.archive = archive;
  r.format = format;
  r.select.patterns = std::move(names);
  r.pack.baseDir = base;
  r.pack.recurse = true;
  return r;
}

Result Extract(const std::string& archive, const std::string& dest) {
  Request r;
  r.archive = archive;
  r.destDir = dest;
  return engine::Run(r);
}

// ---- Every format, read back by the tools people use and by us ---------------------------

using ReadCommand = std::string (*)(const std::string& archive, const std::string& dest);

struct Reader {
  const char* name;
  ReadCommand command;  // null: our own engine
};

std::string Unzip(const std::string& a, const std::string& d) {
  return "unzip -q " + Quote(a) + " -d " + Quote(d);
}
std::string Bsdtar(const std::string& a, const std::string& d) {
  return "mkdir -p " + Quote(d) + " && bsdtar -xf " + Quote(a) + " -C " + Quote(d);
}
std::string GnuTar(const std::string& a, const std::string& d) {
  return "mkdir -p " + Quote(d) + " && tar -xf " + Quote(a) + " -C " + Quote(d);
}
std::string Cabextract(const std::string& a, const std::string& d) {
  return "cabextract -q -e CP932 -d " + Quote(d) + " " + Quote(a);
}

struct WriterCase {
  const char* archive;
  Format format;
  const char* method;
  std::vector<Reader> readers;
  bool folders;       // the format has entries for folders
  std::int64_t slack;  // seconds a stored time may be off (DOS times are even)
};

TEST(PackFormats, ReadBackExactlyByTheirToolsAndByUs) {
  setenv("TZ", "UTC", 1);  // DOS times are local times: the same zone for writing and reading
  tzset();
  const Reader us{"us", nullptr};
  const WriterCase cases[] = {
      {"out.zip", Format::Zip, "", {{"unzip", Unzip}, {"bsdtar", Bsdtar}, us}, true, 0},
      {"out.tar.gz", Format::Tar, "gzip", {{"GNU tar", GnuTar}, {"bsdtar", Bsdtar}, us}, true, 0},
      {"out.tar.bz2", Format::Tar, "bzip2", {{"GNU tar", GnuTar}, {"bsdtar", Bsdtar}, us}, true, 0},
      {"out.tar", Format::Tar, "", {{"bsdtar", Bsdtar}, us}, true, 0},
      {"out.cab", Format::Cab, "", {{"cabextract", Cabextract}, us}, false, 1},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir t;
    MakeTree(t / "src");
    Request pack = PackRequest(t / c.archive, t / "src", {"*"}, c.format);
    pack.pack.method = c.method;
    const Result r = Do(pack);
    ASSERT_EQ(r.code, engine::kOk) << r.text;
    auto expected = Tree(t / "src");
    if (!c.folders) {
      // Folders come back only as the places of their files.
      expected.erase("空");
      expected.erase("ソフト");
    }
    for (const Reader& reader : c.readers) {
      SCOPED_TRACE(reader.name);
      const std::string dest = t / (std::string("by_") + reader.name);
      if (reader.command) {
        ASSERT_EQ(Sh(reader.command(t / c.archive, dest)), 0);
      } else {
        ASSERT_EQ(Extract(t / c.archive, dest).code, engine::kOk);
      }
      auto got = Tree(dest);
      if (!c.folders) got.erase("ソフト");
      for (auto& [name, seen] : got) {
        auto it = expected.find(name);
        if (it != expected.end() && std::llabs(seen.mtime - it->second.mtime) <= c.slack) {
          seen.mtime = it->second.mtime;
        }
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(PackFormats, ZipFlagsNonAsciiNamesAsUtf8) {
  TempDir t;
  MakeTree(t / "src");
  ASSERT_EQ(Do(PackRequest(t / "out.zip", t / "src", {"*"})).code, engine::kOk);
  // The language-encoding flag (bit 11) of each central-directory entry.
  const std::string zip = ReadFile(t / "out.zip");
  const std::string sig("PK\x01\x02", 4);
  int entries = 0;
  for (std::size_t p = 0; (p = zip.find(sig, p)) != std::string::npos; ++p, ++entries) {
    const unsigned flags = static_cast<unsigned char>(zip[p + 8]) |
                           static_cast<unsigned char>(zip[p + 9]) << 8;
    const std::size_t len = static_cast<unsigned char>(zip[p + 28]) |
                            static_cast<unsigned char>(zip[p + 29]) << 8;
    const std::string name = zip.substr(p + 46, len);
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return c > 0; });
    EXPECT_EQ((flags & 0x800) != 0, !ascii) << name;
  }
  EXPECT_EQ(entries, 7);
}

TEST(PackFormats, CabinetNamesAreCp932WhereTheyConvertElseFlaggedUtf8) {
  TempDir t;
  WriteFile(t / "src/表示.txt", "cp932");
  WriteFile(t / "src/한글.txt", "no cp932 for hangul");
  ASSERT_EQ(Do(PackRequest(t / "out.cab", t / "src", {"*"}, Format::Cab)).code, engine::kOk);
  const std::string cab = ReadFile(t / "out.cab");
  // The file table: each entry's attributes (0x80: the name is UTF-8) right before its name.
  auto attributes = [&](const std::string& stored) {
    const std::size_t at = cab.find(stored + std::string(1, '\0'));
    EXPECT_NE(at, std::string::npos) << stored;
    return at == std::string::npos ? -1 : static_cast<unsigned char>(cab[at - 2]) |
                                              static_cast<unsigned char>(cab[at - 1]) << 8;
  };
  EXPECT_EQ(attributes("\x95\x5c\x8e\xa6.txt") & 0x80, 0);  // 表示 in CP932
  EXPECT_EQ(attributes("한글.txt") & 0x80, 0x80);
  ASSERT_EQ(Extract(t / "out.cab", t / "out").code, engine::kOk);
  EXPECT_EQ(ReadFile(t / "out/表示.txt"), "cp932");
  EXPECT_EQ(ReadFile(t / "out/한글.txt"), "no cp932 for hangul");
}

TEST(PackFormats, ASingleGzipOrBzip2FileHoldsExactlyOneFile) {
  TempDir t;
  MakeTree(t / "src");
  for (const char* method : {"gzip", "bzip2"}) {
    SCOPED_TRACE(method);
    const std::string archive = t / (std::string("readme.txt.") + (method[0] == 'g' ? "gz" : "bz2"));
    Request pack = PackRequest(archive, t / "src", {"readme.txt"}, Format::Compressed);
    pack.pack.method = method;
    ASSERT_EQ(Do(pack).code, engine::kOk);
    EXPECT_EQ(Sh(std::string(method[0] == 'g' ? "gzip" : "bzip2") + " -dc " + Quote(archive) +
                 " | cmp -s - " + Quote(t / "src/readme.txt")),
              0);
    pack.select.patterns = {"readme.txt", "表示.txt"};
    pack.archive = t / "two.gz";
    const Result two = Do(pack);
    EXPECT_EQ(two.code, engine::kErrCommand);
    EXPECT_NE(two.text.find(".tar.gz"), std::string::npos) << two.text;
    EXPECT_FALSE(fs::exists(t / "two.gz"));
  }
}

TEST(PackFormats, TarKeepsLinksAsLinks) {
  TempDir t;
  WriteFile(t / "src/file.txt", "data");
  ASSERT_EQ(symlink("file.txt", (t / "src/soft").c_str()), 0);
  ASSERT_EQ(link((t / "src/file.txt").c_str(), (t / "src/hard").c_str()), 0);
  Request pack = PackRequest(t / "out.tar", t / "src", {"file.txt", "hard", "soft"}, Format::Tar);
  pack.pack.keepLinks = true;
  ASSERT_EQ(Do(pack).code, engine::kOk);
  ASSERT_EQ(Sh("mkdir " + Quote(t / "out") + " && tar -xf " + Quote(t / "out.tar") + " -C " +
               Quote(t / "out")),
            0);
  EXPECT_TRUE(fs::is_symlink(t / "out/soft"));
  EXPECT_EQ(fs::read_symlink(t / "out/soft"), "file.txt");
  EXPECT_EQ(fs::hard_link_count(t / "out/hard"), 2u);
  EXPECT_EQ(ReadFile(t / "out/hard"), "data");
}

TEST(PackFormats, TarNamesAtAndPastUstarsLimitsReadBackExactly) {
  // ustar holds a name of 100 bytes, or 155 + "/" + 100, and a link text of 100; what is
  // longer, or not ASCII, goes in pax records.
  TempDir t;
  const std::string at100(100, 'a');
  const std::map<std::string, std::string> files = {
      {at100, "100"},
      {std::string(154, 'p') + "/" + std::string(100, 'n'), "155 + 100"},
      {std::string(200, 'd') + "/" + std::string(200, 'e') + "/表.txt", "past both"},
  };
  for (const auto& [name, data] : files) WriteFile(t / ("src/" + name), data);
  std::string target;
  for (int i = 0; i < 60; ++i) target += "./";
  target += at100;  // 220 bytes, to the file beside it
  ASSERT_EQ(symlink(target.c_str(), (t / "src/link").c_str()), 0);
  Request pack = PackRequest(t / "out.tar", t / "src", {"*"}, Format::Tar);
  pack.pack.keepLinks = true;
  const Result r = Do(pack);
  ASSERT_EQ(r.code, engine::kOk) << r.text;
  const Reader readers[] = {{"GNU tar", GnuTar}, {"bsdtar", Bsdtar}, {"us", nullptr}};
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    const std::string dest = t / (std::string("by_") + reader.name);
    if (reader.command) {
      ASSERT_EQ(Sh(reader.command(t / "out.tar", dest)), 0);
    } else {
      ASSERT_EQ(Extract(t / "out.tar", dest).code, engine::kOk);
    }
    for (const auto& [name, data] : files) {
      EXPECT_EQ(ReadFile(dest + "/" + name), data) << name;
      struct stat st {};
      EXPECT_EQ(stat((dest + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, kTime) << name;
    }
    EXPECT_EQ(fs::read_symlink(dest + "/link"), target);
  }
}

struct ModeCase {
  const char* what;
  PackMode mode;
  Strings names;
  Strings members;   // afterwards, in order
  std::string a;     // a.txt's content afterwards
};

TEST(PackZip, AddUpdateAndFreshenChooseWhatChanges) {
  // The archive holds a.txt and b.txt; on disk a.txt is newer, b.txt older, c.txt new.
  const ModeCase cases[] = {
      {"add", PackMode::Add, {"a.txt", "b.txt", "c.txt"}, {"a.txt", "b.txt", "c.txt"}, "new a"},
      {"update", PackMode::Update, {"a.txt", "b.txt", "c.txt"}, {"a.txt", "b.txt", "c.txt"},
       "new a"},
      {"freshen", PackMode::Freshen, {"*.txt"}, {"a.txt", "b.txt"}, "new a"},
      {"freshen all", PackMode::Freshen, {}, {"a.txt", "b.txt"}, "new a"},
      {"create", PackMode::Create, {"c.txt"}, {"c.txt"}, ""},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    WriteFile(t / "old/a.txt", "old a", kTime);
    WriteFile(t / "old/b.txt", "old b", kTime);
    ASSERT_EQ(Do(PackRequest(t / "x.zip", t / "old", {"a.txt", "b.txt"})).code, engine::kOk);
    WriteFile(t / "new/a.txt", "new a", kTime + 100);
    WriteFile(t / "new/b.txt", "changed b, older", kTime - 100);
    WriteFile(t / "new/c.txt", "c", kTime);
    Request r = PackRequest(t / "x.zip", t / "new", c.names);
    r.pack.mode = c.mode;
    const Result result = Do(r);
    ASSERT_EQ(result.code, engine::kOk) << result.text;
    Request list;
    list.command = Command::List;
    list.archive = t / "x.zip";
    Strings members;
    for (const engine::Item& item : engine::Run(list).items) members.push_back(item.name);
    EXPECT_EQ(members, c.members);
    ASSERT_EQ(Extract(t / "x.zip", t / "out").code, engine::kOk);
    if (!c.a.empty()) {
      EXPECT_EQ(ReadFile(t / "out/a.txt"), c.a);
    }
    // Only an added member or a newer file replaces what the archive holds.
    if (c.mode != PackMode::Add && c.mode != PackMode::Create) {
      EXPECT_EQ(ReadFile(t / "out/b.txt"), "old b");
    }
    // One timestamp field in each member's two headers, also in a replaced member's.
    const std::string zip = ReadFile(t / "x.zip");
    const std::string stamp("UT\x05\x00\x01", 5);
    std::size_t stamps = 0;
    for (std::size_t p = 0; (p = zip.find(stamp, p)) != std::string::npos; ++p) ++stamps;
    EXPECT_EQ(stamps, 2 * c.members.size());
  }
}

// Freshening every member looks for each member's file by the name our readers give it,
// whatever the archive's maker wrote: raw CP932 names, "\\" between folders, UTF-8 with the
// flag, folders known by their attributes only; every file newer on disk replaces its member.
TEST(PackZip, FresheningEveryMemberFindsTheFilesOfNamesAsOurReadersGiveThem) {
  for (const char* fixture : {"cp932_deflate.zip", "cp932_backslash.zip", "utf8_flag_7zz.zip",
                              "folders_dos.zip"}) {
    SCOPED_TRACE(fixture);
    TempDir t;
    fs::copy_file(engine_test::SourcePath(std::string("tests/fixtures/zip/") + fixture), t / "x.zip");
    Request list;
    list.command = Command::List;
    list.archive = t / "x.zip";
    Strings before, files;
    for (const engine::Item& item : engine::Run(list).items) {
      before.push_back(item.name);
      if (!item.isDirectory) files.push_back(item.name);
    }
    ASSERT_FALSE(files.empty());
    // Two days later than the members, whatever time zone their DOS times were read in.
    for (const std::string& name : files) WriteFile(t / ("new/" + name), "fresh " + name, kTime + 172800);
    Request freshen = PackRequest(t / "x.zip", t / "new", {});
    freshen.pack.mode = PackMode::Freshen;
    const Result r = Do(freshen);
    ASSERT_EQ(r.code, engine::kOk) << r.text;
    EXPECT_NE(r.text.find(std::to_string(files.size()) + " added or replaced"), std::string::npos)
        << r.text;
    Strings after;
    for (const engine::Item& item : engine::Run(list).items) after.push_back(item.name);
    EXPECT_EQ(after, before);
    ASSERT_EQ(Extract(t / "x.zip", t / "out").code, engine::kOk);
    for (const std::string& name : files) EXPECT_EQ(ReadFile(t / ("out/" + name)), "fresh " + name);
  }
}

// The check a new ZIP archive passes before it replaces anything: read back by its
// directory, whole, with every member's local header where the directory says.
TEST(PackZip, CheckTakesOnlyAnArchiveThatReadsBackWhole) {
  TempDir t;
  MakeTree(t / "src");
  ASSERT_EQ(Do(PackRequest(t / "x.zip", t / "src", {"*"})).code, engine::kOk);
  const std::string good = ReadFile(t / "x.zip");
  const std::size_t members = 7;  // 5 files, 2 folders
  const std::size_t central = good.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  const auto damaged = [&](std::size_t at, char c) {
    std::string z = good;
    z[at] = c;
    return z;
  };
  const struct {
    const char* what;
    std::string zip;
    std::size_t members;
    bool sound;
  } cases[] = {
      {"as written", good, members, true},
      {"a member more expected", good, members + 1, false},
      {"cut short", good.substr(0, good.size() - 1), members, false},
      {"a byte after it", good + "x", members, false},
      {"first local header's signature", damaged(2, 9), members, false},
      {"first local header's name", damaged(30, '_'), members, false},
      {"first local header's method", damaged(8, 99), members, false},
      {"first entry's local header offset", damaged(central + 42, 1), members, false},
  };
  const Request request = PackRequest(t / "x.zip", t / "src", {"*"});
  const std::unique_ptr<engine::Writer> writer = engine::MakeWriter(Format::Zip, request);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(t / "check.zip", std::ios::binary | std::ios::trunc) << c.zip;
    std::string why;
    EXPECT_EQ(writer->Check(t / "check.zip", c.members, why), c.sound) << why;
    EXPECT_EQ(why.empty(), c.sound) << why;
  }
}

// A tree of more sources than the window a new ZIP archive is written with as its tree is
// walked (4,096 sources, 16 MiB of files deflated ahead): empty, small, 1 MiB and larger
// files and folders, for the count and the byte bounds of the window both to be met.
void MakeWideTree(const std::string& root) {
  std::string text;
  for (int i = 0; text.size() < (1 << 20); ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  for (int i = 0; i < 5000; ++i) {
    const std::string path = root + "/d" + std::to_string(i % 10) + "/f" + std::to_string(i);
    if (i % 250 == 3) {
      WriteFile(path, text.substr(0, 1 << 20), kTime + i);  // the largest deflated ahead
    } else if (i == 4001) {
      WriteFile(path, text + text, kTime + i);  // written as it is read
    } else {
      WriteFile(path, i % 7 == 0 ? "" : text.substr(i, i % 300), kTime + i);
    }
  }
}

class QuietContext : public engine::PackContext {
 public:
  bool Begin(const engine::Item&) override { return true; }
  bool Progress(const engine::Item&, std::uint64_t) override { return true; }
  void End(const engine::Item&, std::uint64_t) override {}
  void Line(const std::string&) override {}
};

// A new archive written as its tree is walked is byte for byte the one written from the
// whole list of its sources (member order, headers, data).
TEST(PackZip, ANewArchiveWrittenWhileWalkingIsTheOneWrittenFromTheList) {
  TempDir t;
  MakeWideTree(t / "src");
  Request request = PackRequest(t / "walked.zip", t / "src", {"."});
  request.pack.level = 1;
  const Result r = Do(request);
  ASSERT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_NE(r.text.find("5010 added or replaced"), std::string::npos) << r.text;

  request.archive = t / "listed.zip";
  const engine::SourceList list = engine::CollectSources(request, 0, 0);
  ASSERT_EQ(list.sources.size(), 5010u);
  QuietContext context;
  const std::unique_ptr<engine::Writer> writer = engine::MakeWriter(Format::Zip, request);
  WriteFile(t / "listed.zip", "");
  const engine::WriteResult w =
      writer->Write(engine::PackJob{request, list.sources, false, context}, t / "listed.zip");
  ASSERT_EQ(w.code, engine::kOk) << w.error;
  EXPECT_TRUE(ReadFile(t / "walked.zip") == ReadFile(t / "listed.zip"));
}

// An update of an archive whose members are in another order than the walk, with more
// sources than the writer holds in memory (4,096 records, a megabyte of names: the rest is
// read back from a scratch file as the members are matched), is byte for byte the update
// made from the whole list in memory: members in their places, newer files replacing
// theirs, older ones and members gone from the disk kept, new files at the end. So is
// freshening every member of it after.
TEST(PackZip, AnUpdateOrFreshenPastTheSourcesHeldInMemoryIsTheOneFromTheWholeList) {
  TempDir t;
  constexpr int kFiles = 6000;
  const auto name = [](int i) {
    return "d" + std::to_string(i % 10) + "/" + std::string(200, static_cast<char>('a' + i % 26)) +
           std::to_string(i);
  };
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(t / ("src/" + name(i)), i % 3 ? "" : "file " + std::to_string(i), kTime);
  }
  const Request create = PackRequest(t / "x.zip", t / "src", {"."});
  const engine::SourceList all = engine::CollectSources(create, 0, 0);
  ASSERT_EQ(all.sources.size(), kFiles + 10u);
  std::vector<std::size_t> order(all.sources.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  engine::PackSourceList shuffled;
  for (const std::size_t i : order) shuffled.Add(all.sources[i]);
  QuietContext context;
  const std::unique_ptr<engine::Writer> writer = engine::MakeWriter(Format::Zip, create);
  WriteFile(t / "x.zip", "");
  ASSERT_EQ(writer->Write(engine::PackJob{create, shuffled, false, context}, t / "x.zip").code,
            engine::kOk);

  for (int i = 0; i < kFiles; i += 500) WriteFile(t / ("src/" + name(i)), "newer", kTime + 100);
  for (int i = 3; i < kFiles; i += 700) WriteFile(t / ("src/" + name(i)), "older", kTime - 100);
  for (int i = 0; i < 20; ++i) WriteFile(t / ("src/new/n" + std::to_string(i)), "new", kTime);
  fs::remove(t / ("src/" + name(6)));
  fs::copy_file(t / "x.zip", t / "y.zip");
  Request update = PackRequest(t / "x.zip", t / "src", {"."});
  update.pack.mode = PackMode::Update;
  const Result r = Do(update);
  ASSERT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_NE(r.text.find("33 added or replaced, 6031 in"), std::string::npos) << r.text;

  update.archive = t / "y.zip";
  const engine::SourceList listed = engine::CollectSources(update, 0, 0);
  ASSERT_FALSE(listed.sources.Spilled());
  WriteFile(t / "listed.zip", "");
  const engine::WriteResult w =
      writer->Write(engine::PackJob{update, listed.sources, true, context}, t / "listed.zip");
  ASSERT_EQ(w.code, engine::kOk) << w.error;
  EXPECT_TRUE(ReadFile(t / "x.zip") == ReadFile(t / "listed.zip"));

  Strings want;
  for (const engine::PackSource s : shuffled) want.push_back(s.name);
  want.push_back("new");
  for (const char* n : {"0", "1", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "2",
                        "3", "4", "5", "6", "7", "8", "9"}) {
    want.push_back(std::string("new/n") + n);
  }
  Request list;
  list.command = Command::List;
  list.archive = t / "x.zip";
  Strings members;
  for (const engine::Item& item : engine::Run(list).items) members.push_back(item.name);
  EXPECT_EQ(members, want);
  ASSERT_EQ(Extract(t / "x.zip", t / "out").code, engine::kOk);
  EXPECT_EQ(ReadFile(t / ("out/" + name(500))), "newer");
  EXPECT_EQ(ReadFile(t / ("out/" + name(3))), "file 3");
  EXPECT_EQ(ReadFile(t / ("out/" + name(6))), "file 6");

  for (int i = 1; i < kFiles; i += 400) WriteFile(t / ("src/" + name(i)), "fresher", kTime + 200);
  fs::copy_file(t / "x.zip", t / "y.zip", fs::copy_options::overwrite_existing);
  Request freshen = PackRequest(t / "x.zip", t / "src", {});
  freshen.pack.mode = PackMode::Freshen;
  const Result fresh = Do(freshen);
  ASSERT_EQ(fresh.code, engine::kOk) << fresh.text;
  EXPECT_NE(fresh.text.find("15 added or replaced, 6031 in"), std::string::npos) << fresh.text;
  freshen.archive = t / "y.zip";
  const engine::SourceList named = engine::CollectSourcesOf(
      freshen, 0, 0, [&](const auto& give) { writer->ForEachMemberName(freshen, give); });
  const engine::WriteResult again =
      writer->Write(engine::PackJob{freshen, named.sources, true, context}, t / "listed.zip");
  ASSERT_EQ(again.code, engine::kOk) << again.error;
  EXPECT_TRUE(ReadFile(t / "x.zip") == ReadFile(t / "listed.zip"));
  EXPECT_EQ(Extract(t / "x.zip", t / "fresh").code, engine::kOk);
  EXPECT_EQ(ReadFile(t / ("fresh/" + name(401))), "fresher");
}

// A source that fails, or an abort, with sources ahead of it in the window and files of
// those deflating on the workers: the request fails, and no archive nor temporary is left.
TEST(PackZip, AFailureOrAnAbortInTheMiddleOfTheWindowLeavesNothing) {
  TempDir t;
  MakeWideTree(t / "src");
  fs::remove(t / "src/d7/f2507");
  ASSERT_EQ(symlink("/proc/self/mem", (t / "src/d7/f2507").c_str()), 0);  // reading it fails
  const Result failed = Do(PackRequest(t / "x.zip", t / "src", {"."}));
  EXPECT_EQ(failed.code, engine::kErrSource) << failed.text;
  EXPECT_NE(failed.text.find("d7/f2507"), std::string::npos) << failed.text;
  EXPECT_EQ(Names(t.path()), (Strings{"src"}));

  int begins = 0;
  const Result stopped = Do(PackRequest(t / "x.zip", t / "src", {"."}),
                            [&](Stage stage, const engine::Item&, std::uint64_t,
                                const std::string&) {
                              return stage != Stage::Begin || ++begins != 1000;
                            });
  EXPECT_EQ(stopped.code, engine::kErrAborted) << stopped.text;
  EXPECT_EQ(begins, 1000);
  EXPECT_EQ(Names(t.path()), (Strings{"src"}));
}

TEST(PackZip, DeleteRemovesTheMembersNamedOrAnswersThatNoneMatched) {
  TempDir t;
  MakeTree(t / "src");
  ASSERT_EQ(Do(PackRequest(t / "x.zip", t / "src", {"*"})).code, engine::kOk);
  Request del;
  del.command = Command::Delete;
  del.archive = t / "x.zip";
  del.format = Format::Zip;
  del.select.patterns = {"ソフト", "x[1].txt"};
  const Result r = Do(del);
  ASSERT_EQ(r.code, engine::kOk) << r.text;
  ASSERT_EQ(Extract(t / "x.zip", t / "out").code, engine::kOk);
  auto expected = Tree(t / "src");
  expected.erase("ソフト");
  expected.erase("ソフト/能力.txt");
  expected.erase("x[1].txt");
  EXPECT_EQ(Tree(t / "out"), expected);

  const std::string before = ReadFile(t / "x.zip");
  del.select.patterns = {"no-such-member"};
  const Result none = Do(del);
  EXPECT_EQ(none.code, engine::kErrSource);
  EXPECT_NE(none.text.find("no member"), std::string::npos) << none.text;
  EXPECT_EQ(ReadFile(t / "x.zip"), before);
}

// Members kept from an existing archive are copied as they are, whoever wrote them: here
// zip writing into a pipe, so that each member's CRC and sizes follow its data in a
// descriptor, with zip's own extra fields (times, owner) in both headers.
TEST(PackZip, KeptMembersAreCopiedByteForByteWithTheirEntries) {
  TempDir t;
  WriteFile(t / "old/a.txt", "old a", kTime);
  WriteFile(t / "old/p.txt", Readme(), kTime);
  ASSERT_EQ(Sh("cd " + Quote(t / "old") + " && zip -q - a.txt p.txt | cat > ../x.zip"), 0);
  const std::string before = ReadFile(t / "x.zip");
  const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4), end("PK\x05\x06", 4);
  // p.txt: its local header, data and descriptor; its directory entry.
  const std::size_t keptAt = before.find(local, 4);
  const std::size_t directory = before.find(central);
  const std::size_t entryAt = before.find(central, directory + 4);
  ASSERT_NE(entryAt, std::string::npos);
  ASSERT_EQ(before[before.find(local) + 6] & 8, 8) << "zip wrote no descriptor";
  const std::string kept = before.substr(keptAt, directory - keptAt);
  std::string entry = before.substr(entryAt, before.rfind(end) - entryAt);

  WriteFile(t / "new/a.txt", "a newer and longer a", kTime + 100);
  WriteFile(t / "new/c.txt", "c", kTime);
  Request r = PackRequest(t / "x.zip", t / "new", {"a.txt", "c.txt"});
  r.pack.mode = PackMode::Update;
  const Result result = Do(r);
  ASSERT_EQ(result.code, engine::kOk) << result.text;
  const std::string after = ReadFile(t / "x.zip");
  const std::size_t movedTo = after.find(kept);
  ASSERT_NE(movedTo, std::string::npos);
  EXPECT_NE(movedTo, keptAt);  // behind the longer a.txt
  for (int i = 0; i < 4; ++i) entry[42 + i] = static_cast<char>(movedTo >> (8 * i));
  EXPECT_NE(after.find(entry), std::string::npos) << "p.txt's entry changed beyond its offset";
  EXPECT_EQ(Sh("unzip -qqt " + Quote(t / "x.zip")), 0);
  ASSERT_EQ(Sh(Unzip(t / "x.zip", t / "out")), 0);
  EXPECT_EQ(ReadFile(t / "out/a.txt"), "a newer and longer a");
  EXPECT_EQ(ReadFile(t / "out/p.txt"), Readme());
  EXPECT_EQ(ReadFile(t / "out/c.txt"), "c");
}

// Past 65,535 members the end records are ZIP64's: unzip, bsdtar and we see every member,
// also after a member is added to the archive.
TEST(PackZip, MoreThan65535MembersReadBackByUnzipAndBsdtar) {
  TempDir t;
  constexpr int kFiles = 65600, kPerFolder = 1000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string folder = t / ("src/d" + std::to_string(i / kPerFolder));
    if (i % kPerFolder == 0) fs::create_directories(folder);
    const int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const int folders = (kFiles + kPerFolder - 1) / kPerFolder;
  ASSERT_EQ(Do(PackRequest(t / "x.zip", t / "src", {"*"})).code, engine::kOk);
  WriteFile(t / "src/late.txt", "added to the large archive");
  Request add = PackRequest(t / "x.zip", t / "src", {"late.txt"});
  add.pack.mode = PackMode::Add;
  for (const int added : {0, 1}) {
    SCOPED_TRACE(added ? "after adding one" : "as packed");
    if (added) {
      const Result r = Do(add);
      ASSERT_EQ(r.code, engine::kOk) << r.text;
    }
    const std::string members = std::to_string(kFiles + folders + added);
    const std::string zip = Quote(t / "x.zip");
    EXPECT_EQ(Sh("test \"$(unzip -Z1 " + zip + " | wc -l)\" = " + members), 0);
    EXPECT_EQ(Sh("test \"$(bsdtar -tf " + zip + " | wc -l)\" = " + members), 0);
    EXPECT_EQ(Sh("unzip -qqt " + zip), 0);
    Request list;
    list.command = Command::List;
    list.archive = t / "x.zip";
    EXPECT_EQ(std::to_string(engine::Run(list).items.size()), members);
  }
  ASSERT_EQ(Sh("unzip -q " + Quote(t / "x.zip") + " late.txt d65/f65599 -d " + Quote(t / "out")), 0);
  EXPECT_EQ(ReadFile(t / "out/late.txt"), "added to the large archive");
  EXPECT_TRUE(fs::exists(t / "out/d65/f65599"));
}

// ---- What every writer must never do ----------------------------------------------------

TEST(PackSafety, AFailureOrAnAbortLeavesTheArchiveByteForByte) {
  struct Kind {
    const char* archive;
    Format format;
    const char* method;
  };
  const Kind kinds[] = {{"x.zip", Format::Zip, ""}, {"x.tgz", Format::Tar, "gzip"},
                        {"x.cab", Format::Cab, ""}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.archive);
    TempDir t;
    MakeTree(t / "src");
    std::string noise(3 << 20, '\0');
    std::uint32_t seed = 1;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    WriteFile(t / "src/big.bin", noise);  // does not compress below the limit below
    auto request = [&](const std::string& archive, Strings names) {
      Request r = PackRequest(t / archive, t / "src", std::move(names), kind.format);
      r.pack.method = kind.method;
      return r;
    };
    ASSERT_EQ(Do(request(kind.archive, {"readme.txt"})).code, engine::kOk);
    const std::string before = ReadFile(t / kind.archive);
    const Strings folder = Names(t.path());

    struct Case {
      const char* what;
      Strings names;
      int code;
      std::string text;  // what the report must name
      bool fullDisk = false;
      int abortAt = 0;   // stop at this member's Begin (1-based)
    };
    const Case cases[] = {
        {"a missing file", {"表示.txt", "missing.txt"}, engine::kErrSource, "missing.txt"},
        // Reading it fails at once; tar, which reads a file only as far as its size (0
        // here), is not fooled by it.
        {"an unreadable file", {"表示.txt", "/proc/self/mem"}, engine::kErrSource, "/proc/self/mem"},
        {"an abort", {"*"}, engine::kErrAborted, "stopped", false, 2},
        {"a full disk", {"big.bin"}, engine::kErrWrite, "cannot write", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (kind.format == Format::Tar && c.names.back() == "/proc/self/mem") continue;
      int begins = 0;
      auto run = [&] {
        return Do(request(kind.archive, c.names),
                  [&](Stage stage, const engine::Item&, std::uint64_t, const std::string&) {
                    return stage != Stage::Begin || ++begins != c.abortAt;
                  });
      };
      if (c.fullDisk) {
        // A file-size limit makes writes past it fail with EFBIG, as a full disk fails them.
        EXPECT_EQ(InChild([&] {
                    signal(SIGXFSZ, SIG_IGN);
                    const struct rlimit limit = {1 << 20, 1 << 20};
                    setrlimit(RLIMIT_FSIZE, &limit);
                    const Result r = run();
                    if (r.code == c.code && r.text.find(c.text) != std::string::npos) return 0;
                    std::fprintf(stderr, "%x %s\n", r.code, r.text.c_str());
                    return 1;
                  }),
                  0);
      } else {
        const Result r = run();
        EXPECT_EQ(r.code, c.code) << r.text;
        EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
      }
      EXPECT_EQ(ReadFile(t / kind.archive), before);
      EXPECT_EQ(Names(t.path()), folder) << "a temporary file was left behind";
    }
    // A new archive is not left half-written either.
    const Result r = Do(request("new", {"readme.txt", "missing.txt"}));
    EXPECT_EQ(r.code, engine::kErrSource);
    EXPECT_FALSE(fs::exists(t / "new"));
  }
}

// Members of an existing ZIP archive that share their data (a bomb by overlap) are not copied
// once per member into the new archive, nor is a member whose size runs past the directory
// (a ZIP64 size near 2^64 wrapped round to a few bytes in the sum with its header): the
// request fails and the archive stays as it was.
TEST(PackSafety, ZipMembersSharingDataOrRunningPastTheDirectoryAreNotCopied) {
  struct Case {
    const char* fixture;
    const char* text;
  };
  const Case cases[] = {
      {"overlap.zip", "members share data"},
      {"compressed_wraps_zip64.zip", "the member evil.txt is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempDir t;
    const std::string bad = ReadFile(engine_test::SourcePath(std::string("tests/fixtures/hostile/") + c.fixture));
    WriteFile(t / "x.zip", bad);
    WriteFile(t / "src/new.txt", "new");
    Request add = PackRequest(t / "x.zip", t / "src", {"new.txt"});
    add.pack.mode = PackMode::Add;
    const Result r = Do(add);
    EXPECT_EQ(r.code, engine::kErrFormat) << r.text;
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
    EXPECT_EQ(ReadFile(t / "x.zip"), bad);
    EXPECT_EQ(Names(t.path()), (Strings{"src", "x.zip"}));
  }
}

TEST(PackSafety, StoredNamesAreRelativeAndTheArchiveNeverPacksItself) {
  TempDir t;
  WriteFile(t / "base/in.txt", "in");
  WriteFile(t / "outside.txt", "out");
  ASSERT_EQ(mkfifo((t / "base/fifo").c_str(), 0644), 0);
  // The archive inside the folder being packed, which already exists.
  ASSERT_EQ(Do(PackRequest(t / "base/self.zip", t / "base", {"in.txt"})).code, engine::kOk);
  Request r = PackRequest(t / "base/self.zip", t / "base", {".", "../outside.txt", t / "base/in.txt"});
  const Result result = Do(r);
  EXPECT_EQ(result.code, engine::kWarnSkipped) << result.text;
  EXPECT_NE(result.text.find("fifo"), std::string::npos) << result.text;
  Request list;
  list.command = Command::List;
  list.archive = t / "base/self.zip";
  Strings members;
  for (const engine::Item& item : engine::Run(list).items) members.push_back(item.name);
  std::sort(members.begin(), members.end());
  const std::string absolute = engine::StoredName(t / "base/in.txt", true);
  EXPECT_EQ(members, (Strings{"in.txt", "outside.txt", absolute}));
  EXPECT_EQ(absolute.front(), 't');  // "tmp/pack_test.../base/in.txt": no leading "/"

  // Two files that would be stored under one name stop the work before anything is written.
  WriteFile(t / "base/sub/in.txt", "other");
  Request flat = PackRequest(t / "flat.zip", t / "base", {"in.txt", "sub/in.txt"});
  flat.useFolders = false;
  const Result twice = Do(flat);
  EXPECT_EQ(twice.code, engine::kErrSource);
  EXPECT_NE(twice.text.find("stored as in.txt"), std::string::npos) << twice.text;
  EXPECT_FALSE(fs::exists(t / "flat.zip"));
}

// A tar or a new ZIP is written while the tree is walked: the new archive and its temporary
// file, both inside the tree, must not be packed (the temporary grows while it would be
// read), and special files are still left out and named.
TEST(PackSafety, AnArchiveWrittenWhileItsTreeIsWalkedHoldsNeitherItselfNorItsTemporary) {
  for (const auto& [archive, format, method] :
       {std::tuple{"self.tgz", Format::Tar, "gzip"}, std::tuple{"self.zip", Format::Zip, ""}}) {
    SCOPED_TRACE(archive);
    TempDir t;
    MakeTree(t / "base");
    ASSERT_EQ(mkfifo((t / "base/fifo").c_str(), 0644), 0);
    Request list;
    list.command = Command::List;
    list.archive = t / (std::string("base/") + archive);
    for (const char* when : {"new", "replacing"}) {
      SCOPED_TRACE(when);
      Request r = PackRequest(t / (std::string("base/") + archive), t / "base", {"."}, format);
      r.pack.method = method;
      const Result result = Do(r);
      EXPECT_EQ(result.code, engine::kWarnSkipped) << result.text;
      EXPECT_NE(result.text.find("fifo"), std::string::npos) << result.text;
      Strings members;
      for (const engine::Item& item : engine::Run(list).items) members.push_back(item.name);
      std::sort(members.begin(), members.end());
      EXPECT_EQ(members, (Strings{"empty.txt", "readme.txt", "x[1].txt", "ソフト", "ソフト/能力.txt",
                                  "空", "表示.txt"}));
    }
  }
}

TEST(PackSources, StoredNamesDropLeadingAndClimbingParts) {
  const struct {
    const char* path;
    bool folders;
    const char* stored;
  } cases[] = {
      {"a/b.txt", true, "a/b.txt"},     {"./a//b.txt", true, "a/b.txt"},
      {"/etc/passwd", true, "etc/passwd"}, {"../../x.txt", true, "x.txt"},
      {"a/../../b/c", true, "b/c"},     {"a/b.txt", false, "b.txt"},
      {"..", true, ""},                 {"表/ソ/能.txt", true, "表/ソ/能.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::StoredName(c.path, c.folders), c.stored) << c.path;
  }
}

// Also past the sources held in memory, where the name taken first is read back from the
// list's scratch file.
TEST(PackSources, ANameTakenTwiceIsFoundAmongThousands) {
  TempDir t;
  for (int i = 0; i < 5000; ++i) WriteFile(t / ("base/a/f" + std::to_string(i)), "");
  WriteFile(t / "base/b/f2999", "another file of that name");
  for (const std::string& spill : {std::string(), t.path()}) {
    SCOPED_TRACE(spill.empty() ? "in memory" : "spilled");
    // Flat names: every file of "a", then one of them named again (the same file: stored
    // once), then a different file under a name already taken.
    Request r = PackRequest(t / "x.zip", t / "base", {"a", "a/f5"});
    r.useFolders = false;
    const engine::SourceList same = engine::CollectSources(r, 0, 0, spill);
    EXPECT_EQ(same.error, "");
    EXPECT_EQ(same.sources.size(), 5000u);
    EXPECT_EQ(same.sources.Spilled(), !spill.empty());
    r.select.patterns.push_back("b");
    const engine::SourceList twice = engine::CollectSources(r, 0, 0, spill);
    EXPECT_NE(twice.error.find("stored as f2999: " + t / "base/a/f2999 and " + t / "base/b/f2999"),
              std::string::npos)
        << twice.error;
  }
}

// Walking hands on what the list holds, in its order, keeping no list where no two names
// given can meet; where they can, clashes are still found.
TEST(PackSources, AWalkHandsOnWhatTheListHolds) {
  TempDir t;
  MakeTree(t / "base");
  WriteFile(t / "base/sub/readme.txt", "another readme");
  WriteFile(t / "base/sub/deeper/表示.txt", "deeper");
  ASSERT_EQ(mkfifo((t / "base/sub/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("readme.txt", (t / "base/sub/link").c_str()), 0);
  const struct {
    const char* what;
    Strings names;
    bool folders;
  } cases[] = {
      {"one folder", {"."}, true},
      {"names apart", {"readme.txt", "ソフト", "sub"}, true},
      {"a name inside another", {"sub", "sub/readme.txt", "sub/deeper"}, true},
      {"the same name twice", {"sub/", "sub"}, true},
      {"a wildcard over the names", {"readme.txt", "*.txt"}, true},
      {"a wildcard in a folder", {"sub/*.txt", "readme.txt"}, true},
      {"flat, apart", {"ソフト", "sub/deeper"}, false},
      {"flat, clashing", {"readme.txt", "sub"}, false},
      {"a missing name", {"sub", "nowhere.txt", "no/where"}, true},
      {"a wildcard matching nothing", {"sub", "*.none"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request r = PackRequest(t / "x.tar", t / "base", c.names, Format::Tar);
    r.useFolders = c.folders;
    r.pack.keepLinks = true;
    const engine::SourceList listed = engine::CollectSources(r, 0, 0);
    Strings expected, walked;
    for (const engine::PackSource& s : listed.sources) {
      expected.push_back(s.name + " " + s.path + " " + s.linkTarget);
    }
    const engine::SourceList found = engine::WalkSources(r, {}, [&](const engine::PackSource& s) {
      walked.push_back(s.name + " " + s.path + " " + s.linkTarget);
      return true;
    });
    EXPECT_TRUE(found.sources.empty());
    EXPECT_EQ(found.error, listed.error);
    // The walk stops at the first thing missing.
    ASSERT_EQ(found.missing.empty(), listed.missing.empty());
    if (!listed.missing.empty()) {
      EXPECT_EQ(found.missing.front(), listed.missing.front());
    }
    if (listed.error.empty() && listed.missing.empty()) {
      EXPECT_EQ(walked, expected);
      EXPECT_EQ(found.special, listed.special);
      EXPECT_EQ(found.count, walked.size());
    }
  }
  // The names given that are not there are found without a walk.
  EXPECT_EQ(engine::MissingSources(PackRequest(t / "x.tar", t / "base",
                                               {"sub", "nowhere.txt", "*.none", "no/where/"})),
            (Strings{t / "base/nowhere.txt", t / "base/no/where"}));
}

TEST(PackProgress, EachMemberBeginsAndEndsInArchiveOrder) {
  TempDir t;
  MakeTree(t / "src");
  std::vector<std::pair<Stage, std::string>> seen;
  const Result r = Do(PackRequest(t / "x.zip", t / "src", {"readme.txt", "ソフト"}),
                       [&](Stage stage, const engine::Item& item, std::uint64_t,
                           const std::string&) {
                         if (stage == Stage::Begin || stage == Stage::End) {
                           seen.emplace_back(stage, item.name);
                         }
                         return true;
                       });
  ASSERT_EQ(r.code, engine::kOk) << r.text;
  const std::vector<std::pair<Stage, std::string>> expected = {
      {Stage::Begin, "readme.txt"}, {Stage::End, "readme.txt"},
      {Stage::Begin, "ソフト/能力.txt"}, {Stage::End, "ソフト/能力.txt"}};
  EXPECT_EQ(seen, expected);
}

// ---- ZIP self-extractors -----------------------------------------------------------------

TEST(PackSfx, AdjustedOffsetsMatchZipA) {
  TempDir t;
  MakeTree(t / "src");
  ASSERT_EQ(Do(PackRequest(t / "x.zip", t / "src", {"*"})).code, engine::kOk);
  const std::string stub(70001, '\x7f');
  WriteFile(t / "ours.exe", stub + ReadFile(t / "x.zip"));
  WriteFile(t / "theirs.exe", stub + ReadFile(t / "x.zip"));
  Request adjust;
  adjust.command = Command::AdjustSfx;
  adjust.archive = t / "ours.exe";
  const Result r = Do(adjust);
  ASSERT_EQ(r.code, engine::kOk) << r.text;
  ASSERT_EQ(Sh("zip -q -A " + Quote(t / "theirs.exe")), 0);
  EXPECT_EQ(ReadFile(t / "ours.exe"), ReadFile(t / "theirs.exe"));
  EXPECT_EQ(Sh("unzip -qqt " + Quote(t / "ours.exe")), 0);

  // Something that ends in no ZIP directory is refused and left as it was.
  WriteFile(t / "plain.exe", stub);
  adjust.archive = t / "plain.exe";
  EXPECT_EQ(Do(adjust).code, engine::kErrFormat);
  EXPECT_EQ(ReadFile(t / "plain.exe"), stub);
}

TEST(PackSfx, PackingIntoASelfExtractorKeepsItsProgramUnlessAskedToDropIt) {
  TempDir t;
  MakeTree(t / "src");
  ASSERT_EQ(Do(PackRequest(t / "x.zip", t / "src", {"readme.txt"})).code, engine::kOk);
  // The smallest program our probe takes for one: an ELF header whose segment ends at 120.
  const std::string program = ReadFile(FuzzSeed("probe/elf_then_lzh")).substr(0, 120);
  for (const bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "stripped" : "kept");
    WriteFile(t / "x.exe", program + ReadFile(t / "x.zip"));
    Request adjust;
    adjust.command = Command::AdjustSfx;
    adjust.archive = t / "x.exe";
    ASSERT_EQ(Do(adjust).code, engine::kOk);
    Request add = PackRequest(t / "x.exe", t / "src", {"表示.txt"});
    add.pack.stripSfx = strip;
    const Result r = Do(add);
    ASSERT_EQ(r.code, engine::kOk) << r.text;
    const std::string after = ReadFile(t / "x.exe");
    EXPECT_EQ(after.substr(0, strip ? 2 : 120), strip ? "PK" : program);
    EXPECT_EQ(Sh("unzip -qqt " + Quote(t / "x.exe")), 0);
    ASSERT_EQ(Extract(t / "x.exe", t / "out").code, engine::kOk);
    EXPECT_EQ(ReadFile(t / "out/表示.txt"), ReadFile(t / "src/表示.txt"));
    fs::remove_all(t / "out");
  }
}

}  // namespace
