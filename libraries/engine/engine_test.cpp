// The engine end to end: real archives from tests/fixtures (see their README for recipes),
// RAR archives from the test RAR writer, and tars written here with libarchive for the
// hostile cases that need an exact shape.
#include "engine.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "rarwriter.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using engine::Command;
using engine::Format;
using engine::Request;
using engine::Result;
using engine::Stage;
using engine_test::InChild;
using engine_test::ReadFile;
using engine_test::TempDir;
using engine_test::WriteFile;

std::string Fixture(const std::string& rel) {
  return engine_test::SourcePath("tests/fixtures/" + rel);
}

// Every entry below `dir`, relative, sorted; folders end in "/", links in "@".
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).string();
    if (e.is_symlink()) {
      rel += "@";
    } else if (e.is_directory()) {
      rel += "/";
    }
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The common member set of the fixtures.
std::string Readme() {
  std::string s;
  for (int i = 1; i <= 40; ++i) {
    s += "line " + std::to_string(i) +
         ": the quick brown fox jumps over the lazy dog, pukonpa fixture text.\n";
  }
  return s;
}
const std::string kHyouji = "表示のテスト。ぷこんぱ\n表示のテスト。ぷこんぱ\n";
const std::string kNouryoku = "能力のテスト\n";

Result Extract(const std::string& archive, const std::string& dest, bool overwrite = false,
               Format format = Format::Unknown, const engine::ProgressFn& progress = {}) {
  Request r;
  r.archive = archive;
  r.destDir = dest;
  r.overwrite = overwrite;
  r.format = format;
  return engine::Run(r, progress);
}

// A tar written with libarchive, for shapes no tool makes on purpose.
struct TarEntry {
  std::string name;
  char type;  // f file, d folder, l symlink, h hard link, p FIFO
  std::string data;
  std::string link;
  unsigned mode;
};
TarEntry File(std::string name, std::string data, unsigned mode = 0644) {
  return {std::move(name), 'f', std::move(data), "", mode};
}
TarEntry Dir(std::string name, unsigned mode = 0755) { return {std::move(name), 'd', "", "", mode}; }
TarEntry Link(std::string name, std::string target) {
  return {std::move(name), 'l', "", std::move(target), 0777};
}
TarEntry Hard(std::string name, std::string target) {
  return {std::move(name), 'h', "", std::move(target), 0644};
}
TarEntry Fifo(std::string name) { return {std::move(name), 'p', "", "", 0644}; }

// An archive of `entries` in the format that `setFormat` selects, with writer `options`.
void WriteArchive(const std::string& path, const std::vector<TarEntry>& entries,
                  int (*setFormat)(struct archive*), const char* options = nullptr) {
  struct archive* a = archive_write_new();
  setFormat(a);
  if (options) {
    ASSERT_EQ(archive_write_set_options(a, options), ARCHIVE_OK);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const TarEntry& t : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_mtime(e, 1704164645, 0);
    archive_entry_set_perm(e, t.mode);
    switch (t.type) {
      case 'd': archive_entry_set_filetype(e, AE_IFDIR); break;
      case 'l':
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.link.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.link.c_str());
        break;
      case 'p': archive_entry_set_filetype(e, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(t.data.size()));
    }
    archive_write_header(a, e);
    if (!t.data.empty()) archive_write_data(a, t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

void WriteTar(const std::string& path, const std::vector<TarEntry>& entries) {
  WriteArchive(path, entries, archive_write_set_format_pax_restricted);
}

void ExpectCommonSet(const std::string& dir) {
  EXPECT_TRUE(ReadFile(dir + "/readme.txt") == Readme()) << dir;
  EXPECT_EQ(ReadFile(dir + "/表示.txt"), kHyouji);
  EXPECT_EQ(ReadFile(dir + "/ソフト/能力.txt"), kNouryoku);
}

// ---- Families ---------------------------------------------------------------------------

struct FamilyCase {
  const char* fixture;
  Format probe;
};

class FamilyTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTest, ExtractsTheCommonSetWithDecodedNames) {
  const FamilyCase& c = GetParam();
  TempDir t;
  const std::string archive = Fixture(c.fixture);
  EXPECT_EQ(engine::Probe(archive), c.probe);
  const Result r = Extract(archive, t.path(), false, c.probe);
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_GE(r.extracted, 3u) << r.text;
  EXPECT_EQ(r.failed, 0u) << r.text;
  ExpectCommonSet(t.path());
  // Times come back from the archive (2024-01-02, give or take the DOS two seconds).
  struct stat st;
  ASSERT_EQ(stat((t / "readme.txt").c_str(), &st), 0);
  EXPECT_NEAR(static_cast<double>(st.st_mtime), 1704164645.0, 2.0 + 9 * 3600);
  // Nothing temporary is left.
  for (const std::string& e : Tree(t.path())) EXPECT_EQ(e.find(".pukonpa"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FamilyTest,
    testing::Values(FamilyCase{"lzh/lh5_level0.lzh", Format::Lha},
                    FamilyCase{"lzh/lh5_level1.lzh", Format::Lha},
                    FamilyCase{"lzh/lh5_level2.lzh", Format::Lha},
                    FamilyCase{"lzh/lh0_level2.lzh", Format::Lha},
                    FamilyCase{"lzh/lh6_level1.lzh", Format::Lha},
                    FamilyCase{"lzh/lh7_level2.lzh", Format::Lha},
                    FamilyCase{"lzh/lh1_level0.lzh", Format::Lha},
                    FamilyCase{"lzh/lh2_level1.lzh", Format::Lha},
                    FamilyCase{"lzh/lh3_level1.lzh", Format::Lha},
                    FamilyCase{"lzh/lh4_level1.lzh", Format::Lha},
                    FamilyCase{"lzh/lh5_level3.lzh", Format::Lha},
                    FamilyCase{"lzh/lzs_level0.lzh", Format::Lha},
                    FamilyCase{"lzh/lz5_level0.lzh", Format::Lha},
                    FamilyCase{"lzh/lz4_level0.lzh", Format::Lha},
                    FamilyCase{"lzh/pm0_level0.lzh", Format::Lha},
                    FamilyCase{"zip/cp932_deflate.zip", Format::Zip},
                    FamilyCase{"zip/cp932_stored.zip", Format::Zip},
                    FamilyCase{"zip/cp932_backslash.zip", Format::Zip},
                    FamilyCase{"zip/zip64.zip", Format::Zip},
                    FamilyCase{"zip/utf8_noflag.zip", Format::Zip},
                    FamilyCase{"zip/utf8_flag_7zz.zip", Format::Zip},
                    FamilyCase{"cab/mszip_cp932.cab", Format::Cab},
                    FamilyCase{"cab/stored_cp932.cab", Format::Cab},
                    FamilyCase{"cab/mszip_utf8.cab", Format::Cab},
                    FamilyCase{"tar/utf8.tar", Format::Tar},
                    FamilyCase{"tar/cp932.tar", Format::Tar},
                    FamilyCase{"tar/utf8.tar.gz", Format::Tar},
                    FamilyCase{"tar/utf8.tar.bz2", Format::Tar},
                    FamilyCase{"tar/utf8.tar.xz", Format::Tar},
                    FamilyCase{"tar/blocks.tar.xz", Format::Tar},
                    FamilyCase{"tar/utf8.tar.Z", Format::Tar},
                    FamilyCase{"tar/pax.tgz", Format::Tar},
                    FamilyCase{"arj/method0.arj", Format::Arj},
                    FamilyCase{"arj/method1.arj", Format::Arj},
                    FamilyCase{"arj/method2.arj", Format::Arj},
                    FamilyCase{"arj/method3.arj", Format::Arj},
                    FamilyCase{"arj/method4.arj", Format::Arj}),
    [](const testing::TestParamInfo<FamilyCase>& info) {
      std::string name = info.param.fixture;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// RAR v4 (legacy CP932 name, or the unicode field) and v5, stored, as libarchive reads them.
TEST(EngineRar, ExtractsVersion4And5WithDecodedNames) {
  const std::string sjHyouji = "\x95\x5c\x8e\xa6.txt";
  const std::vector<rarwriter::Entry> v4 = {
      {"readme.txt", "", Readme(), false},
      {sjHyouji, "", kHyouji, false},
      {"\x83\x5c\x83\x74\x83\x67\\\x94\x5c\x97\xcd.txt", "ソフト/能力.txt", kNouryoku, false}};
  std::vector<rarwriter::Entry> v5 = {{"readme.txt", "", Readme(), false},
                                      {"表示.txt", "", kHyouji, false},
                                      {"ソフト/能力.txt", "", kNouryoku, false}};
  for (const std::string& data : {rarwriter::WriteRar4(v4), rarwriter::WriteRar5(v5)}) {
    TempDir t;
    WriteFile(t / "a.rar", data);
    EXPECT_EQ(engine::Probe(t / "a.rar"), Format::Rar);
    const Result r = Extract(t / "a.rar", t / "out", false, Format::Rar);
    EXPECT_EQ(r.code, engine::kOk) << r.text;
    ExpectCommonSet(t / "out");
  }
}

// A RAR 5 hard link comes out as a link to the file its target became.
TEST(EngineRar, Version5HardLinksAreLinked) {
  std::vector<rarwriter::Entry> members = {{"sub/a.txt", "", "linked\n", false},
                                           {"b.txt", "", "", false}};
  members[1].hardlinkTo = "sub/a.txt";
  TempDir t;
  WriteFile(t / "links.rar", rarwriter::WriteRar5(members));
  const Result r = Extract(t / "links.rar", t / "out");
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_EQ(ReadFile(t / "out/b.txt"), "linked\n");
  EXPECT_TRUE(fs::equivalent(t / "out/b.txt", t / "out/sub/a.txt"));
}

// RAR 4 readers take a file header of the same name as the one before for the rest of a
// file split across volumes. In one volume such a header is a member of its own: each
// member's data comes out, a different one under "name (2)", an identical one skipped.
TEST(EngineRar, Version4MembersOfOneNameEachKeepTheirData) {
  const std::string sjHyouji = "\x95\x5c\x8e\xa6.txt";
  const std::vector<rarwriter::Entry> members = {
      {"a.txt", "", "first\n", false},
      {"a.txt", "", "second, longer\n", false},
      {"a.txt", "", "third\n", false},
      {"a.txt", "", "first\n", false},  // the same as the first
      {sjHyouji, "表示.txt", "one\n", false},
      {sjHyouji, "表示.txt", "two\n", false},
      {"_", "", "underscore\n", false},  // a name like the stand-in for the one before
      {"_", "", "underscore again\n", false},
      {"b.txt", "", "after\n", false}};
  TempDir t;
  WriteFile(t / "dup.rar", rarwriter::WriteRar4(members));
  WriteFile(t / "dup.exe", "MZ" + std::string(3000, '\x90') + rarwriter::WriteRar4(members));
  for (const char* archive : {"dup.rar", "dup.exe"}) {
    const std::string dest = t / (std::string(archive) + ".out");
    const Result r = Extract(t / archive, dest);
    EXPECT_EQ(r.code, engine::kWarnRenamed) << archive << ": " << r.text;
    EXPECT_EQ(r.failed, 0u) << r.text;
    EXPECT_EQ(Tree(dest), (std::vector<std::string>{"_", "_ (2)", "a (2).txt", "a (3).txt", "a.txt",
                                                    "b.txt", "表示 (2).txt", "表示.txt"}))
        << archive;
    EXPECT_EQ(ReadFile(dest + "/a.txt"), "first\n");
    EXPECT_EQ(ReadFile(dest + "/a (2).txt"), "second, longer\n");
    EXPECT_EQ(ReadFile(dest + "/a (3).txt"), "third\n");
    EXPECT_EQ(ReadFile(dest + "/表示 (2).txt"), "two\n");
    EXPECT_EQ(ReadFile(dest + "/_ (2)"), "underscore again\n");
    EXPECT_EQ(ReadFile(dest + "/b.txt"), "after\n");
  }
}

TEST(EngineFamilies, SingleCompressedFileIsNamedAfterTheArchive) {
  for (const char* fixture : {"tar/readme.txt.gz", "tar/readme.txt.bz2"}) {
    TempDir t;
    EXPECT_EQ(engine::Probe(Fixture(fixture)), Format::Compressed) << fixture;
    const Result r = Extract(Fixture(fixture), t.path());
    EXPECT_EQ(r.code, engine::kOk) << r.text;
    EXPECT_EQ(Tree(t.path()), std::vector<std::string>{"readme.txt"});
    EXPECT_TRUE(ReadFile(t / "readme.txt") == Readme());
  }
}

// A sparse member's data may end before its size: the rest is a hole, not missing data.
TEST(EngineFamilies, ASparseMemberEndsInItsHole) {
  TempDir t;
  const Result r = Extract(Fixture("tar/sparse_tail.tar"), t.path());
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  std::string expected(3 << 20, '\0');
  expected.replace(0, 4, "head");
  expected.replace(1 << 20, 3, "mid");
  EXPECT_TRUE(ReadFile(t / "holes.bin") == expected);
}

TEST(EngineFamilies, RequestedFormatRestrictsTheReaders) {
  TempDir t;
  // The LHA library reads LHA only.
  EXPECT_EQ(Extract(Fixture("zip/cp932_deflate.zip"), t.path(), false, Format::Lha).code,
            engine::kErrOpen);
  EXPECT_EQ(Extract(Fixture("tar/utf8.tar.gz"), t.path(), false, Format::Zip).code,
            engine::kErrOpen);
  // A plain file is no archive, even to the reader of single compressed files.
  WriteFile(t / "plain.txt", "just text\n");
  EXPECT_EQ(Extract(t / "plain.txt", t / "out").code, engine::kErrOpen);
  EXPECT_EQ(Extract(t / "missing.lzh", t / "out").code, engine::kErrOpen);
  EXPECT_EQ(Tree(t.path()), std::vector<std::string>{"plain.txt"});
}

TEST(EngineFamilies, WithoutFoldersEveryFileLandsInTheDestination) {
  TempDir t;
  Request r;
  r.archive = Fixture("lzh/lh5_level0.lzh");
  r.destDir = t.path();
  r.useFolders = false;
  const Result res = engine::Run(r);
  EXPECT_EQ(res.code, engine::kOk) << res.text;
  EXPECT_EQ(Tree(t.path()), (std::vector<std::string>{"readme.txt", "能力.txt", "表示.txt"}));
}

// An encrypted member is not ours to open: it is reported as needing a password, not as broken.
TEST(EngineFamilies, EncryptedMembersAreReportedAsNeedingAPassword) {
  TempDir t;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK);
  archive_write_set_passphrase(a, "secret");
  ASSERT_EQ(archive_write_open_filename(a, (t / "enc.zip").c_str()), ARCHIVE_OK);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "hidden.txt");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, 7);
  archive_write_header(a, e);
  archive_write_data(a, "hidden\n", 7);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  const Result r = Extract(t / "enc.zip", t / "out");
  EXPECT_EQ(r.code, engine::kErrEncrypted) << r.text;
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(Tree(t / "out"), std::vector<std::string>{});
}

// A self-extracting file: an executable stub with the archive appended. The stub is larger
// than libarchive's own search reaches and holds the signatures a real one carries as data.
TEST(EngineFamilies, FindsTheArchiveInsideASelfExtractingExe) {
  TempDir t;
  std::string stub = "MZ";
  stub.resize(200 * 1024, '\x90');
  stub.replace(1000, 7, std::string("Rar!\x1a\x07\x00", 7));
  stub.replace(2000, 7, "xx-lh5-");
  stub.replace(3000, 8, std::string("MSCF\0\0\0\0", 8));
  // A whole level-0 LHA header but for its byte sum: only the sum tells it is no archive.
  std::string decoy = ReadFile(Fixture("lzh/lh5_level0.lzh"));
  decoy.resize(2 + static_cast<unsigned char>(decoy[0]));
  ++decoy[1];
  stub.replace(4000, decoy.size(), decoy);
  const std::vector<rarwriter::Entry> members = {{"readme.txt", "", Readme(), false},
                                                 {"表示.txt", "", kHyouji, false},
                                                 {"ソフト/能力.txt", "", kNouryoku, false}};
  struct Case {
    const char* name;
    std::string archive;
    Format format;
  };
  const Case cases[] = {
      {"lzh.exe", ReadFile(Fixture("lzh/lh5_level2.lzh")), Format::Lha},
      {"lzh0.exe", ReadFile(Fixture("lzh/lh5_level0.lzh")), Format::Lha},
      {"cab.exe", ReadFile(Fixture("cab/mszip_cp932.cab")), Format::Cab},
      {"zip.exe", ReadFile(Fixture("zip/cp932_deflate.zip")), Format::Zip},
      {"arj.exe", ReadFile(Fixture("arj/method1.arj")), Format::Arj},
      {"rar4.exe", rarwriter::WriteRar4(members), Format::Rar},
      {"rar5.exe", rarwriter::WriteRar5(members), Format::Rar},
  };
  for (const Case& c : cases) {
    WriteFile(t / c.name, stub + c.archive);
    EXPECT_EQ(engine::Probe(t / c.name), c.format) << c.name;
    const std::string out = t / (std::string(c.name) + ".d");
    const Result r = Extract(t / c.name, out);
    EXPECT_EQ(r.code, engine::kOk) << c.name << ": " << r.text;
    ExpectCommonSet(out);
  }
  WriteFile(t / "plain.exe", stub);
  EXPECT_EQ(engine::Probe(t / "plain.exe"), Format::Unknown);
  EXPECT_EQ(Extract(t / "plain.exe", t / "plain").code, engine::kErrOpen);
}

// ---- Names -------------------------------------------------------------------------------

// A ZIP whose raw name is Latin-1 "caf\xe9.txt" (no UTF-8 flag) with a Unicode-path extra
// field saying "café.txt". Made with Python's zipfile (name "XXXX.txt", extra 0x7075 =
// version 1, CRC-32 of the raw name, UTF-8 name), then the raw name bytes patched in.
const char kUnicodePathZip[] =
    "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\x83\x16\xdc\x8c\x01\x00\x00\x00\x01\x00"
    "\x00\x00\x08\x00\x12\x00\x63\x61\x66\xe9\x2e\x74\x78\x74\x75\x70\x0e\x00\x01\xd3\x28\x75\x4e\x63"
    "\x61\x66\xc3\xa9\x2e\x74\x78\x74\x78\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21"
    "\x00\x83\x16\xdc\x8c\x01\x00\x00\x00\x01\x00\x00\x00\x08\x00\x12\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x80\x01\x00\x00\x00\x00\x63\x61\x66\xe9\x2e\x74\x78\x74\x75\x70\x0e\x00\x01\xd3\x28\x75\x4e"
    "\x63\x61\x66\xc3\xa9\x2e\x74\x78\x74\x50\x4b\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x48\x00\x00"
    "\x00\x39\x00\x00\x00\x00\x00";

TEST(EngineNames, ZipUnicodePathFieldComesBeforeTheRawName) {
  TempDir t;
  WriteFile(t / "u.zip", std::string(kUnicodePathZip, sizeof kUnicodePathZip - 1));
  const Result r = Extract(t / "u.zip", t / "out");
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_EQ(Tree(t / "out"), std::vector<std::string>{"café.txt"});
}

TEST(EngineNames, UndecodableNamesAreEscapedNotDropped) {
  TempDir t;
  WriteTar(t / "odd.tar", {File("\xff\xfe.txt", "a"), File("tab\tname", "b"),
                           File("\x95\x5c\x8e\xa6\\\x94\x5c\x97\xcd.txt", "c")});
  const Result r = Extract(t / "odd.tar", t / "out");
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_EQ(Tree(t / "out"),
            (std::vector<std::string>{"%FF%FE.txt", "tab%09name", "表示/", "表示/能力.txt"}));
}

// gcab flags CP932 names as UTF-8; libarchive then loses them. Made from the fixture whose
// flags were cleared, by setting the flag (0x80 in the attributes before each name) again.
TEST(EngineNames, CabinetNamesFalselyFlaggedUtf8AreStillDecoded) {
  TempDir t;
  std::string cab = ReadFile(Fixture("cab/stored_cp932.cab"));
  for (const std::string& name : {std::string("\x95\x5c\x8e\xa6.txt"),
                                  std::string("\x83\x5c\x83\x74\x83\x67\\\x94\x5c\x97\xcd.txt")}) {
    const std::size_t at = cab.find(name + '\0');
    ASSERT_NE(at, std::string::npos);
    cab[at - 2] = static_cast<char>(cab[at - 2] | 0x80);
  }
  WriteFile(t / "flagged.cab", cab);
  const Result r = Extract(t / "flagged.cab", t / "out");
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  ExpectCommonSet(t / "out");
}

// Stored LZH members built here, for name encodings jlha does not write: level 0 with raw
// name bytes, level 2 with UTF-16 name (0x44) and folder (0x45) extended headers.
std::uint16_t Crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}
std::string Le(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
std::string LzhLevel0(const std::string& name, const std::string& data) {
  const std::string body = "-lh0-" + Le(data.size(), 4) + Le(data.size(), 4) + Le(0x58221882, 4) +
                           "\x20" + std::string(1, '\0') + static_cast<char>(name.size()) + name +
                           Le(Crc16(data), 2);
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  return static_cast<char>(body.size()) + std::string(1, static_cast<char>(sum & 0xFF)) + body + data;
}
std::string Utf16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += Le(c, 2);
  return out;
}
std::string LzhLevel2Unicode(const std::u16string& name, const std::u16string& folder,
                             const std::string& data) {
  auto ext = [](int type, const std::string& d) { return Le(3 + d.size(), 2) + static_cast<char>(type) + d; };
  const std::string base = "-lh0-" + Le(data.size(), 4) + Le(data.size(), 4) + Le(1704164645, 4) +
                           "\x20\x02" + Le(Crc16(data), 2) + "W";
  std::string exts = ext(0x00, Le(0, 2)) + ext(0x44, Utf16(name));
  if (!folder.empty()) exts += ext(0x45, Utf16(folder));
  std::string header = Le(0, 2) + base + exts + Le(0, 2);
  header.replace(0, 2, Le(header.size(), 2));
  header.replace(2 + base.size() + 3, 2, Le(Crc16(header), 2));  // the header's own CRC
  return header + data;
}

TEST(EngineNames, LhaNamesInCp932Utf8OrUnicodeHeaders) {
  TempDir t;
  WriteFile(t / "cp932.lzh", LzhLevel0("\x95\x5c\x8e\xa6.txt", "a") +
                                 LzhLevel0("\x83\x5c\x83\x74\x83\x67\\\x94\x5c\x97\xcd.txt", "b") +
                                 std::string(1, '\0'));
  WriteFile(t / "utf8.lzh", LzhLevel0("表示.txt", "a") + LzhLevel0("ソフト\\能力.txt", "b") +
                                std::string(1, '\0'));
  WriteFile(t / "utf16.lzh", LzhLevel2Unicode(u"表示.txt", u"", "a") +
                                 LzhLevel2Unicode(u"能力.txt", u"ソフト/", "b") +
                                 LzhLevel2Unicode(u"café.txt", u"", "c") + std::string(1, '\0'));
  for (const char* archive : {"cp932.lzh", "utf8.lzh"}) {
    const Result r = Extract(t / archive, t / (std::string(archive) + ".d"));
    EXPECT_EQ(r.code, engine::kOk) << archive << ": " << r.text;
    EXPECT_EQ(Tree(t / (std::string(archive) + ".d")),
              (std::vector<std::string>{"ソフト/", "ソフト/能力.txt", "表示.txt"})) << archive;
  }
  const Result r = Extract(t / "utf16.lzh", t / "utf16");
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_EQ(Tree(t / "utf16"),
            (std::vector<std::string>{"café.txt", "ソフト/", "ソフト/能力.txt", "表示.txt"}));
}

// Old Unix packers wrote EUC-JP names: read as such when the bytes are no CP932, while a
// name that is both stays CP932.
TEST(EngineNames, LhaNamesInEucJpWhenTheyAreNoCp932) {
  TempDir t;
  WriteFile(t / "euc.lzh", LzhLevel0("\xc6\xfc\xcb\xdc\xb8\xec.txt", "a") +  // 日本語 in EUC-JP
                               LzhLevel0("\xb1\xb2.txt", "b") +              // ｱｲ in CP932, 渦 in EUC-JP
                               std::string(1, '\0'));
  const Result r = Extract(t / "euc.lzh", t / "out");
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_EQ(Tree(t / "out"), (std::vector<std::string>{"日本語.txt", "ｱｲ.txt"}));
}

// One stored level 2 member as `os` packed it, with a Unix mode when `mode` is not 0.
std::string LzhMember(const std::string& name, const std::string& data, char os,
                      std::uint16_t mode = 0, const std::string& method = "-lh0-") {
  auto ext = [](int type, const std::string& d) { return Le(3 + d.size(), 2) + static_cast<char>(type) + d; };
  const std::string base = method + Le(data.size(), 4) + Le(data.size(), 4) + Le(1704164645, 4) +
                           "\x20\x02" + Le(Crc16(data), 2) + std::string(1, os);
  std::string exts = ext(0x00, Le(0, 2)) + ext(0x01, name);
  if (mode != 0) exts += ext(0x50, Le(mode, 2));
  std::string header = Le(0, 2) + base + exts + Le(0, 2);
  header.replace(0, 2, Le(header.size(), 2));
  header.replace(2 + base.size() + 3, 2, Le(Crc16(header), 2));
  return header + data;
}

// Mac packers wrapped each file in MacBinary: its data fork is the file.
TEST(EngineLha, MacBinaryMembersGiveTheirDataFork) {
  std::string mac(128, '\0');
  mac[1] = 4;
  mac.replace(2, 4, "note");
  mac.replace(65, 8, "TEXTttxt");
  mac.replace(83, 4, std::string("\0\0\0\x0b", 4));  // data fork: 11 bytes
  mac.replace(87, 4, std::string("\0\0\0\x05", 4));  // resource fork: 5 bytes
  mac[122] = static_cast<char>(129);                 // MacBinary II: a CRC of the header
  std::uint16_t crc = 0;
  for (int i = 0; i < 124; ++i) {
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(mac[static_cast<std::size_t>(i)]) << 8);
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  mac[124] = static_cast<char>(crc >> 8);
  mac[125] = static_cast<char>(crc & 0xFF);
  std::string wrapped = mac + "hello world" + std::string(117, '\0') + "RSRC!" + std::string(123, '\0');
  TempDir t;
  WriteFile(t / "mac.lzh", LzhMember("note.txt", wrapped, 'm') +
                               LzhMember("plain.bin", wrapped, 'U') + std::string(1, '\0'));
  const Result r = Extract(t / "mac.lzh", t / "out");
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_EQ(ReadFile(t / "out/note.txt"), "hello world");
  // The same bytes from another system are a file like any other.
  EXPECT_EQ(ReadFile(t / "out/plain.bin"), wrapped);
  Request list;
  list.command = Command::List;
  list.archive = t / "mac.lzh";
  const Result l = engine::Run(list);
  ASSERT_EQ(l.items.size(), 2u);
  EXPECT_EQ(l.items[0].size, 11u);
  EXPECT_EQ(l.items[1].size, wrapped.size());
}

// LHa for Unix keeps a symbolic link as a folder entry "name|target" with the link's mode.
TEST(EngineLha, UnixSymbolicLinksBecomeLinks) {
  TempDir t;
  WriteFile(t / "links.lzh", LzhMember("a.txt", "a", 'U', 0100644) +
                                 LzhMember("link|a.txt", "", 'U', 0120777, "-lhd-") +
                                 LzhMember("dir", "", 'U', 040755, "-lhd-") + std::string(1, '\0'));
  const Result r = Extract(t / "links.lzh", t / "out");
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_EQ(Tree(t / "out"), (std::vector<std::string>{"a.txt", "dir/", "link@"}));
  EXPECT_EQ(fs::read_symlink(t / "out/link").string(), "a.txt");
}

// PMarc's -pm1- is not decoded, nor a method no packer wrote: such a member is refused by its
// method's name and the members around it still come out.
TEST(EngineLha, MembersInMethodsWeDoNotDecodeAreRefusedAlone) {
  TempDir t;
  WriteFile(t / "pmarc.lzh", LzhMember("a.txt", "a", 'U') + LzhMember("b.txt", "packed?", 'U', 0, "-pm1-") +
                                 LzhMember("c.txt", "packed?", 'U', 0, "-lh9-") +
                                 LzhMember("d.txt", "d", 'U') + std::string(1, '\0'));
  const Result r = Extract(t / "pmarc.lzh", t / "out");
  EXPECT_EQ(r.code, engine::kErrNotSupported);
  EXPECT_NE(r.text.find("-pm1-"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("-lh9-"), std::string::npos) << r.text;
  EXPECT_EQ(Tree(t / "out"), (std::vector<std::string>{"a.txt", "d.txt"}));
}

// MS-DOS self-extractors (.com) carry no signature: the archive is found after the program.
TEST(EngineLha, FindsTheArchiveAfterAnMsDosProgram) {
  TempDir t;
  std::string com = "\xE9\x10\x02LHarc's SFX -lh5- decoy";
  com.resize(2900, '\x90');
  WriteFile(t / "sfx.com", com + ReadFile(Fixture("lzh/lh5_level0.lzh")));
  const Result r = Extract(t / "sfx.com", t / "out", false, Format::Lha);
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  ExpectCommonSet(t / "out");
}

// ---- Listing, testing, patterns ---------------------------------------------------------

TEST(EngineList, PatternsSelectByNameLastComponentOrFolder) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> names;
    std::vector<std::string> excludes = {};
  };
  const std::vector<Case> cases = {
      {{}, {"readme.txt", "表示.txt", "ソフト/能力.txt"}},
      {{"*.txt"}, {"readme.txt", "表示.txt", "ソフト/能力.txt"}},
      {{"能力.txt"}, {"ソフト/能力.txt"}},
      {{"ソフト\\*"}, {"ソフト/能力.txt"}},
      {{"ソフト"}, {"ソフト/能力.txt"}},
      {{"r?adme.txt", "表?.txt"}, {"readme.txt", "表示.txt"}},
      {{"nothing"}, {}},
      {{}, {"readme.txt"}, {"表示.txt", "ソフト"}},
      {{"*.*"}, {"表示.txt", "ソフト/能力.txt"}, {"readme.*"}},
  };
  for (const Case& c : cases) {
    Request r;
    r.command = Command::List;
    r.archive = Fixture("lzh/lh5_level2.lzh");
    r.select.patterns = c.patterns;
    r.select.excludes = c.excludes;
    const Result res = engine::Run(r);
    EXPECT_EQ(res.code, engine::kOk);
    std::vector<std::string> names;
    for (const engine::Item& item : res.items) names.push_back(item.name);
    EXPECT_EQ(names, c.names) << (c.patterns.empty() ? "" : c.patterns[0]);
  }
}

TEST(EngineList, ReportsSizesAndFolders) {
  Request r;
  r.command = Command::List;
  r.archive = Fixture("tar/utf8.tar");
  const Result res = engine::Run(r);
  ASSERT_EQ(res.code, engine::kOk);
  bool sawFolder = false;
  for (const engine::Item& item : res.items) {
    if (item.name == "readme.txt") {
      EXPECT_EQ(item.size, Readme().size());
    }
    if (item.name == "ソフト") sawFolder = item.isDirectory;
  }
  EXPECT_TRUE(sawFolder);
}

TEST(EngineTest, ChecksEveryItemAndWritesNothing) {
  TempDir t;
  struct Case {
    const char* fixture;
    int code;
  };
  for (const Case& c : {Case{"lzh/lh6_level1.lzh", engine::kOk},
                        Case{"hostile/crc_error.lzh", engine::kErrCrc},
                        Case{"hostile/crc_error.zip", engine::kErrCrc},
                        Case{"hostile/truncated.zip", engine::kErrTruncated}}) {
    Request r;
    r.command = Command::Test;
    r.archive = Fixture(c.fixture);
    r.destDir = t.path();
    const Result res = engine::Run(r);
    EXPECT_EQ(res.code, c.code) << c.fixture << ": " << res.text;
  }
  EXPECT_TRUE(Tree(t.path()).empty());
}

// ---- Safety -----------------------------------------------------------------------------

struct HostileCase {
  const char* fixture;
  int code;
  std::vector<std::string> tree;  // what the destination holds afterwards
};

TEST(EngineSafety, HostileFixturesStayInsideAndLeaveNoBrokenFiles) {
  const std::vector<HostileCase> cases = {
      {"hostile/dotdot.zip", engine::kErrUnsafe, {"ok.txt"}},
      {"hostile/backslash.zip", engine::kErrUnsafe, {"ok.txt"}},
      {"hostile/dotdot.tar", engine::kErrUnsafe, {}},
      {"hostile/dotdot.lzh", engine::kErrUnsafe, {}},
      // Absolute names are taken as relative to the destination.
      {"hostile/absolute.zip", engine::kOk, {"ok.txt", "tmp/", "tmp/evil.txt"}},
      {"hostile/absolute.tar", engine::kOk, {"ok.txt", "tmp/", "tmp/evil.txt"}},
      // The link that leads out is skipped; the file "through" it becomes a plain folder.
      {"hostile/symlink_dotdot.tar", engine::kErrUnsafe, {"ok.txt", "up/", "up/evil.txt"}},
      {"hostile/symlink_abs.tar", engine::kErrUnsafe, {"ok.txt", "root/", "root/evil.txt"}},
      {"hostile/symlink.zip", engine::kErrUnsafe, {"ok.txt", "up/", "up/evil.txt"}},
      {"hostile/devices.tar", engine::kErrUnsafe, {"ok.txt"}},
      // Broken data: the complete members stay, the broken one leaves nothing.
      {"hostile/truncated.zip", engine::kErrTruncated, {"readme.txt"}},
      {"hostile/truncated.lzh", engine::kErrTruncated, {}},
      {"hostile/truncated.tar.gz", engine::kErrTruncated, {}},
      {"hostile/crc_error.zip", engine::kErrCrc, {"ソフト/", "ソフト/能力.txt", "表示.txt"}},
      {"hostile/crc_error.lzh", engine::kErrCrc, {"ソフト/", "ソフト/能力.txt", "表示.txt"}},
      {"hostile/size_beyond.zip", engine::kErrTruncated, {}},
      // Headers declaring far more than the data holds: the file is never made up to size.
      // (Our LHA reader finds a stored member shorter than its size corrupt itself.)
      {"hostile/size_beyond.lzh", engine::kErrFormat, {"ok.txt"}},
      {"hostile/size_beyond_zip64.zip", engine::kErrTruncated, {"ok.txt"}},
      // A damaged header is passed over and what follows it still comes out.
      {"hostile/damaged_header.tar", engine::kErrFormat, {"after.txt", "ok.txt"}},
      {"hostile/damaged_header.tar.gz", engine::kErrFormat, {"after.txt", "ok.txt"}},
      // A member in a method we do not read is skipped, not the archive.
      {"zip/deflate64_first.zip", engine::kErrNotSupported, {"表示.txt"}},
  };
  for (const HostileCase& c : cases) {
    TempDir t;
    const Result r = Extract(Fixture(c.fixture), t / "dest");
    EXPECT_EQ(r.code, c.code) << c.fixture << ": " << r.text;
    EXPECT_FALSE(r.text.empty());
    for (const std::string& e : Tree(t.path())) {
      EXPECT_EQ(e.rfind("dest/", 0), 0u) << c.fixture << " wrote outside: " << e;
    }
    EXPECT_EQ(Tree(t / "dest"), c.tree) << c.fixture;
  }
}

// Entries sharing one deflate stream would write it again for each (20 MiB from 2 KB here,
// gigabytes from a crafted file): the archive is refused whole before anything is written,
// also behind a self-extractor's program that its offsets do not count.
TEST(EngineSafety, OverlappingZipMembersAreRefusedBeforeAnythingIsWritten) {
  TempDir t;
  fs::create_directories(t / "dest");
  WriteFile(t / "dest/keep.txt", "keep\n");
  WriteFile(t / "bomb.exe", "MZ" + std::string(5000, '\x90') + ReadFile(Fixture("hostile/overlap.zip")));
  for (const std::string& archive : {Fixture("hostile/overlap.zip"), t / "bomb.exe"}) {
    for (const Command command : {Command::Extract, Command::Test}) {
      Request r;
      r.command = command;
      r.archive = archive;
      r.destDir = t / "dest";
      const Result res = engine::Run(r);
      EXPECT_EQ(res.code, engine::kErrFormat) << archive << ": " << res.text;
      EXPECT_NE(res.text.find("members share data"), std::string::npos) << res.text;
      EXPECT_EQ(Tree(t / "dest"), std::vector<std::string>{"keep.txt"});
    }
  }
}

// A header libarchive fails alone (ARCHIVE_FAILED: here a link in a method nobody knows)
// costs that member only: it is reported, and the members after it still come out.
TEST(EngineSafety, AHeaderTheReaderFailsIsSkippedAndTheRestExtracted) {
  TempDir t;
  const Result r = Extract(Fixture("hostile/broken_link_header.zip"), t / "dest");
  EXPECT_EQ(r.code, engine::kErrNotSupported) << r.text;
  EXPECT_NE(r.text.find("broken header skipped: Unsupported ZIP compression method"),
            std::string::npos)
      << r.text;
  EXPECT_EQ(Tree(t / "dest"), (std::vector<std::string>{"after.txt", "ok.txt"}));
  EXPECT_EQ(ReadFile(t / "dest/after.txt"), "after\n");
}

// A reader's warning does not cost a sound member (its CRC-32 holds); it is reported.
TEST(EngineSafety, WarningsAreReportedAndTheSoundMemberKept) {
  TempDir t;
  const Result r = Extract(Fixture("hostile/inconsistent_size.zip"), t.path());
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_TRUE(ReadFile(t / "readme.txt") == Readme());
  EXPECT_NE(r.text.find("warning: readme.txt (Inconsistent uncompressed size"), std::string::npos)
      << r.text;
}

// Callers tell refused items (nothing written, the rest sound) from damage by the code: a
// refusal first must not hide a damaged member after it.
TEST(EngineSafety, ARefusalDoesNotHideLaterDamage) {
  TempDir t;
  WriteArchive(t / "mixed.zip", {File("../evil.txt", "evil\n"), File("readme.txt", Readme())},
               archive_write_set_format_zip, "zip:compression=store");
  std::string zip = ReadFile(t / "mixed.zip");
  const std::size_t at = zip.find("line 1:");
  ASSERT_NE(at, std::string::npos);
  zip[at] = 'L';
  WriteFile(t / "mixed.zip", zip);

  Result r = Extract(t / "mixed.zip", t / "dest");
  EXPECT_EQ(r.code, engine::kErrCrc) << r.text;
  EXPECT_EQ(r.failed, 2u);
  // Refusals alone keep their own code.
  r = Extract(Fixture("hostile/dotdot.zip"), t / "dest2");
  EXPECT_EQ(r.code, engine::kErrUnsafe) << r.text;
}

TEST(EngineSafety, SetIdBitsAreDroppedAndOwnerMayReadAndWrite) {
  TempDir t;
  WriteTar(t / "modes.tar", {File("ro.txt", "x", 0444), File("none.txt", "x", 0), File("wo.txt", "x", 0200),
                             Dir("ro_dir", 0555), File("ro_dir/in.txt", "x")});
  const Result res = Extract(Fixture("hostile/setuid.tar"), t / "out");
  EXPECT_EQ(res.code, engine::kOk) << res.text;
  EXPECT_EQ(Extract(t / "modes.tar", t / "out").code, engine::kOk);
  const mode_t mask = umask(022);
  umask(mask);
  struct Case {
    const char* name;
    mode_t mode;
  };
  for (const Case& c : {Case{"setuid.sh", 0755}, Case{"setgid.sh", 0755}, Case{"ro.txt", 0644},
                        Case{"none.txt", 0644},  // no mode stored: the usual one
                        Case{"wo.txt", 0600}, Case{"ro_dir", 0755}}) {
    struct stat st;
    ASSERT_EQ(lstat((t / "out/" + c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode & ~mask) << c.name;
  }
}

TEST(EngineSafety, LinksAreKeptOnlyInsideAndNeverWrittenThrough) {
  TempDir t;
  WriteFile(t / "secret", "outside\n");
  WriteTar(t / "links.tar",
           {Dir("sub"), File("sub/file.txt", "inside\n"),
            Link("sub/up", ".."),              // stays inside: kept
            Link("sub/sibling", "file.txt"),   // kept
            Link("sub/out", "../.."),          // leads out
            Link("abs", "/etc/passwd"),        // absolute
            Link("tricky", "sub/up/../.."),    // ".." after a name that is a link
            // As deep as it is high, yet "up" is the link to "..": this reads ../secret.
            Link("sub/peek", "up/../secret"),
            Link("in", "sub"),                 // kept, then written through:
            File("in/evil.txt", "evil\n"),
            Hard("hard", "../secret"),         // hard link to a file outside
            Hard("hard2", "./sub/file.txt"),   // hard link to an extracted file: kept
            Fifo("fifo")});
  const Result r = Extract(t / "links.tar", t / "dest");
  EXPECT_EQ(r.code, engine::kErrUnsafe) << r.text;
  EXPECT_EQ(Tree(t / "dest"),
            (std::vector<std::string>{"hard2", "in@", "sub/", "sub/file.txt", "sub/sibling@",
                                      "sub/up@"}));
  EXPECT_EQ(ReadFile(t / "dest/hard2"), "inside\n");
  EXPECT_EQ(ReadFile(t / "secret"), "outside\n");
  EXPECT_FALSE(fs::exists(t / "dest/sub/evil.txt"));
}

TEST(EngineSafety, AnExistingLinkInTheDestinationIsNeverFollowed) {
  TempDir t;
  WriteFile(t / "outside.txt", "precious\n");
  fs::create_directories(t / "dest");
  fs::create_symlink(t / "outside.txt", t / "dest/readme.txt");
  fs::create_directory(t / "elsewhere");
  fs::create_directory_symlink(t / "elsewhere", t / "dest/ソフト");
  for (bool overwrite : {false, true}) {
    const Result r = Extract(Fixture("lzh/lh5_level1.lzh"), t / "dest", overwrite);
    EXPECT_NE(r.code, engine::kOk);
    EXPECT_EQ(ReadFile(t / "outside.txt"), "precious\n");
    EXPECT_TRUE(fs::is_empty(t / "elsewhere"));
  }
  // With overwrite the link itself was replaced by the extracted file.
  EXPECT_FALSE(fs::is_symlink(t / "dest/readme.txt"));
  EXPECT_TRUE(ReadFile(t / "dest/readme.txt") == Readme());
}

// ---- Existing files ---------------------------------------------------------------------

TEST(EngineExisting, IdenticalIsSkippedDifferentIsRenamedOverwriteReplaces) {
  TempDir t;
  const std::string archive = Fixture("zip/cp932_deflate.zip");
  ASSERT_EQ(Extract(archive, t.path()).code, engine::kOk);

  Result r = Extract(archive, t.path());
  EXPECT_EQ(r.code, engine::kWarnSkipped) << r.text;
  EXPECT_EQ(r.skipped, 3u);
  EXPECT_NE(r.text.find("readme.txt"), std::string::npos);

  WriteFile(t / "readme.txt", "mine\n");
  r = Extract(archive, t.path());
  EXPECT_EQ(r.code, engine::kWarnRenamed) << r.text;
  EXPECT_EQ(r.renamed, 1u);
  EXPECT_EQ(r.skipped, 2u);
  EXPECT_NE(r.text.find("readme (2).txt"), std::string::npos);
  EXPECT_EQ(ReadFile(t / "readme.txt"), "mine\n");
  EXPECT_TRUE(ReadFile(t / "readme (2).txt") == Readme());

  // Once more: the renamed copy is found identical instead of making "readme (3).txt".
  r = Extract(archive, t.path());
  EXPECT_EQ(r.code, engine::kWarnSkipped) << r.text;
  EXPECT_FALSE(fs::exists(t / "readme (3).txt"));

  r = Extract(archive, t.path(), true);
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_TRUE(ReadFile(t / "readme.txt") == Readme());
}

// Identical means the same size and bytes: a longer file that starts with the member's
// bytes is someone else's, and so is a shorter one.
TEST(EngineExisting, AFileThatOnlyStartsTheSameIsNotIdentical) {
  TempDir t;
  WriteFile(t / "readme.txt", Readme() + "and more\n");
  WriteFile(t / "表示.txt", kHyouji.substr(0, 10));
  const Result r = Extract(Fixture("zip/cp932_deflate.zip"), t.path());
  EXPECT_EQ(r.code, engine::kWarnRenamed) << r.text;
  EXPECT_EQ(r.renamed, 2u);
  EXPECT_TRUE(ReadFile(t / "readme (2).txt") == Readme());
  EXPECT_EQ(ReadFile(t / "表示 (2).txt"), kHyouji);
  EXPECT_TRUE(ReadFile(t / "readme.txt") == Readme() + "and more\n");
}

TEST(EngineExisting, AHardLinkIsSkippedOrReplacedLikeItsTarget) {
  TempDir t;
  WriteTar(t / "hard.tar", {File("a.txt", "same\n"), Hard("b.txt", "a.txt")});
  ASSERT_EQ(Extract(t / "hard.tar", t / "dest").code, engine::kOk);

  // The target is left as identical, so the link to it is too.
  Result r = Extract(t / "hard.tar", t / "dest");
  EXPECT_EQ(r.code, engine::kWarnSkipped) << r.text;
  EXPECT_EQ(r.skipped, 2u);

  // With overwrite the link is replaced, never placed beside as "b (2).txt".
  r = Extract(t / "hard.tar", t / "dest", true);
  EXPECT_EQ(r.code, engine::kOk) << r.text;
  EXPECT_EQ(Tree(t / "dest"), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(fs::equivalent(t / "dest/a.txt", t / "dest/b.txt"));
}

// A hard link goes to where its target landed last: the free name a member of its name got
// beside someone else's file, or the file found identical there, whichever came last.
TEST(EngineExisting, AHardLinkFollowsItsTargetToTheNameItGot) {
  TempDir t;
  fs::create_directories(t / "dest/sub");
  WriteFile(t / "dest/sub/a.txt", "theirs\n");
  WriteTar(t / "hard.tar", {File("./sub/a.txt", "mine\n"), Hard("sub/b.txt", "sub/a.txt"),
                            File("sub/a.txt", "theirs\n"), Hard("c.txt", "./sub/a.txt")});
  const Result r = Extract(t / "hard.tar", t / "dest");
  EXPECT_EQ(r.code, engine::kWarnRenamed) << r.text;
  EXPECT_EQ(ReadFile(t / "dest/sub/a (2).txt"), "mine\n");
  EXPECT_TRUE(fs::equivalent(t / "dest/sub/b.txt", t / "dest/sub/a (2).txt"));
  EXPECT_TRUE(fs::equivalent(t / "dest/c.txt", t / "dest/sub/a.txt"));
}

// Many members of one name each keep their data under the next free "name (n)"; extracted
// again, each finds its own copy identical instead of making more.
TEST(EngineExisting, ManyMembersOfOneNameAreNumberedInOrderAndFoundAgain) {
  TempDir t;
  std::vector<TarEntry> members;
  for (int i = 1; i <= 40; ++i) {
    members.push_back(File("same.txt", "member " + std::to_string(100 + i) + "\n"));
    members.push_back(Link("link", "target" + std::to_string(i)));
  }
  WriteTar(t / "same.tar", members);
  Result r = Extract(t / "same.tar", t / "dest");
  EXPECT_EQ(r.code, engine::kWarnRenamed) << r.text;
  EXPECT_EQ(r.renamed, 78u);
  for (int i = 1; i <= 40; ++i) {
    const std::string n = i == 1 ? "" : " (" + std::to_string(i) + ")";
    EXPECT_EQ(ReadFile(t / ("dest/same" + n + ".txt")), "member " + std::to_string(100 + i) + "\n");
    EXPECT_EQ(fs::read_symlink(t / ("dest/link" + n)).string(), "target" + std::to_string(i));
  }
  r = Extract(t / "same.tar", t / "dest");
  EXPECT_EQ(r.code, engine::kWarnSkipped) << r.text;
  EXPECT_EQ(r.skipped, 80u);
  EXPECT_EQ(Tree(t / "dest").size(), 80u);
}

// ---- Report ------------------------------------------------------------------------------

// However many members fail, the report stays a readable size and the counts say the rest;
// why the work stopped is told even after the limit.
TEST(EngineReport, StaysShortButAlwaysTellsWhyTheWorkStopped) {
  TempDir t;
  std::vector<TarEntry> entries;
  for (int i = 0; i < 3000; ++i) entries.push_back(File("../evil" + std::to_string(i), "x"));
  entries.push_back(File("ok.txt", "ok\n"));
  entries.push_back(File("big.bin", std::string(100000, 'b')));
  WriteTar(t / "many.tar", entries);
  const std::string whole = ReadFile(t / "many.tar");
  WriteFile(t / "many.tar", whole.substr(0, whole.size() - 60000));  // cut inside big.bin
  const Result r = Extract(t / "many.tar", t / "dest");
  EXPECT_EQ(r.code, engine::kErrTruncated) << r.text.substr(r.text.size() - 300);
  EXPECT_EQ(r.extracted, 1u);
  EXPECT_EQ(r.failed, 3001u);
  EXPECT_LT(std::count(r.text.begin(), r.text.end(), '\n'), 1100);
  EXPECT_NE(r.text.find("refused: ../evil0 "), std::string::npos);
  EXPECT_EQ(r.text.find("../evil2999"), std::string::npos);
  EXPECT_NE(r.text.find("big.bin"), std::string::npos) << r.text.substr(r.text.size() - 300);
}

// ---- Full disk and abort ----------------------------------------------------------------

TEST(EngineFailure, AFullDiskStopsAndLeavesNoPartialFile) {
  TempDir t;
  fs::create_directories(t / "dest");
  WriteFile(t / "dest/keep.txt", "keep\n");
  WriteTar(t / "big.tar", {File("small.txt", "small\n"), File("big.bin", std::string(300000, 'b')),
                           File("after.txt", "after\n")});
  // A file-size limit makes writes past it fail with EFBIG, as a full disk fails them.
  const int code = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Result r = Extract(t / "big.tar", t / "dest");
    return r.code == engine::kErrWrite ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Tree(t / "dest"), (std::vector<std::string>{"keep.txt", "small.txt"}));
  EXPECT_EQ(ReadFile(t / "dest/keep.txt"), "keep\n");
}

// A folder keeps the time its entry gives, although files were placed in it afterwards.
TEST(EngineFamilies, FoldersGetTheirTimesAfterTheirFiles) {
  TempDir t;
  WriteTar(t / "times.tar", {Dir("sub"), Dir("sub/inner"), File("sub/inner/f.txt", "f\n"),
                             File("sub/g.txt", "g\n")});
  ASSERT_EQ(Extract(t / "times.tar", t / "dest").code, engine::kOk);
  for (const char* folder : {"dest/sub", "dest/sub/inner"}) {
    struct stat st;
    ASSERT_EQ(stat((t / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1704164645) << folder;
  }
}

// One member 1,500 folders deep, more than the 1,024 descriptors a process usually may hold
// (the limit is set so here): the folder handles kept open are bounded, so it and the members
// after it come out. The same through a folder entry for every level.
TEST(EngineSafety, AMemberThousandsOfFoldersDeepHoldsNoHandlePerFolder) {
  TempDir t;
  std::string deep;
  std::vector<TarEntry> levels;
  for (int i = 0; i < 1500; ++i) {
    deep += "d/";
    levels.push_back(Dir(deep));
  }
  levels.push_back(File(deep + "deep.txt", "deep\n"));
  levels.push_back(File("after.txt", "after\n"));
  WriteTar(t / "levels.tar", levels);
  for (const std::string& archive : {Fixture("hostile/deep.zip"), t / "levels.tar"}) {
    const std::string dest = t / fs::path(archive).stem().string();
    const int code = InChild([&] {
      const struct rlimit limit = {1024, 1024};
      setrlimit(RLIMIT_NOFILE, &limit);
      const Result r = Extract(archive, dest);
      return r.code == engine::kOk ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << archive;
    EXPECT_EQ(ReadFile(dest + "/" + deep + "deep.txt"), "deep\n") << archive;
    EXPECT_EQ(ReadFile(dest + "/after.txt"), "after\n") << archive;
  }
}

TEST(EngineFailure, AbortFromProgressLeavesNoPartialFile) {
  TempDir t;
  WriteTar(t / "big.tar", {File("first.txt", "first\n"), File("big.bin", std::string(3 << 20, 'b')),
                           File("last.txt", "last\n")});
  std::vector<std::uint64_t> progress;
  std::vector<Stage> stages;
  const Result r = Extract(t / "big.tar", t / "dest", false, Format::Unknown,
                           [&](Stage stage, const engine::Item& item, std::uint64_t written,
                               const std::string&) {
                             stages.push_back(stage);
                             if (stage != Stage::Progress) return true;
                             EXPECT_EQ(item.name, "big.bin");
                             progress.push_back(written);
                             return progress.size() < 2;  // stop at the second report
                           });
  EXPECT_EQ(r.code, engine::kErrAborted) << r.text;
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_GT(progress[1], progress[0]);
  EXPECT_EQ(Tree(t / "dest"), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(stages.front(), Stage::Open);
  EXPECT_EQ(stages.back(), Stage::Finished);
}

TEST(EngineFailure, ProgressSeesEachItemBeginAndEndWithItsDestination) {
  TempDir t;
  std::vector<std::string> seen;
  const Result r = Extract(Fixture("cab/mszip_cp932.cab"), t.path(), false, Format::Cab,
                           [&](Stage stage, const engine::Item& item, std::uint64_t,
                               const std::string& dest) {
                             if (stage == Stage::Begin) seen.push_back("B " + item.name);
                             if (stage == Stage::End) seen.push_back("E " + dest);
                             return true;
                           });
  EXPECT_EQ(r.code, engine::kOk);
  EXPECT_EQ(seen, (std::vector<std::string>{"B readme.txt", "E " + t / "readme.txt",
                                            "B 表示.txt", "E " + t / "表示.txt",
                                            "B ソフト/能力.txt", "E " + t / "ソフト/能力.txt"}));
}

// ARJ through our own reader: a damaged member fails alone, a cut archive stops the work.
TEST(EngineSafety, DamagedArjKeepsTheSoundMembers) {
  TempDir t;
  std::string data = ReadFile(Fixture("arj/method0.arj"));  // stored: text is visible
  std::string crc = data;
  const std::size_t at = crc.find("line 1:");
  ASSERT_NE(at, std::string::npos);
  crc[at] = 'L';
  WriteFile(t / "crc.arj", crc);
  WriteFile(t / "cut.arj", data.substr(0, at + 100));
  Result r = Extract(t / "crc.arj", t / "crc");
  EXPECT_EQ(r.code, engine::kErrCrc) << r.text;
  EXPECT_EQ(r.failed, 1u);
  EXPECT_FALSE(fs::exists(t / "crc/readme.txt"));
  EXPECT_EQ(ReadFile(t / "crc/表示.txt"), kHyouji);
  r = Extract(t / "cut.arj", t / "cut");
  EXPECT_EQ(r.code, engine::kErrTruncated) << r.text;
  EXPECT_FALSE(fs::exists(t / "cut/readme.txt"));
}

// ARJ made on Unix keeps each file's mode: a script stays runnable, a private file private.
TEST(EngineArj, UnixFileModesAreKept) {
  TempDir t;
  const Result r = Extract(Fixture("arj/unix_modes.arj"), t.path());
  ASSERT_EQ(r.code, engine::kOk) << r.text;
  const mode_t mask = umask(022);
  umask(mask);
  struct stat st;
  ASSERT_EQ(lstat((t / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755 & ~mask);
  ASSERT_EQ(lstat((t / "private.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600 & ~mask);
}

// ---- Probe ------------------------------------------------------------------------------

TEST(EngineProbe, AnswersFromTheFirstBytes) {
  TempDir t;
  WriteFile(t / "text.lzh", "not an archive at all\n");
  WriteFile(t / "empty", "");
  EXPECT_EQ(engine::Probe(t / "text.lzh"), Format::Unknown);
  EXPECT_EQ(engine::Probe(t / "empty"), Format::Unknown);
  EXPECT_EQ(engine::Probe(t / "missing"), Format::Unknown);
  EXPECT_EQ(engine::Probe(t.path()), Format::Unknown);
  EXPECT_EQ(engine::Probe(Fixture("arj/method1.arj")), Format::Arj);
}

}  // namespace
