// The ZIP driver against recording UNZIP32.DLL, ZIP32J.DLL and LMZIP32.DLL: the library
// choice with one, two or three libraries present, the file-name filter and the
// self-extractor. The three syntaxes' lines are rows of the shared table
// (tests/driver_lines.cpp).
#include "archive/drivers/zip32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/mbcs.h"
#include "tests/recording/recording.h"

namespace archive {
namespace {

const char* const kNoPacker = "ZIP 形式書庫の作成には ZIP32J.DLL または LMZIP32.DLL が必要です。";

// Frees every ZIP library, whichever folder it came from.
void FreeZipLibraries() {
  recording::UseFolder("full");
  TZip32 z;
  z.FreeDLL();
}

// Each test starts from "full". TearDown drops the driver before freeing the libraries.
class Zip32Test : public ::testing::Test {
 protected:
  void SetUp() override { Use("full"); }
  void TearDown() override {
    zip.reset();
    FreeZipLibraries();
  }
  // Starts over with the libraries of one folder; the driver when they allow one.
  void Use(const std::string& variant) {
    zip.reset();
    FreeZipLibraries();
    recording::UseFolder(variant);
    try {
      zip = std::make_unique<TZip32>();
    } catch (const EArchiver&) {
    }
    for (const char* f : {"UNZIP32.DLL", "ZIP32J.DLL", "LMZIP32.DLL"})
      if (Zip32Library(f)) Rec(f).Clear();
  }
  // Zip32Library returns a null handle for a library that is not loaded.
  static recording::Client Rec(const char* file) { return recording::Client(Zip32Library(file)); }

  std::unique_ptr<TZip32> zip;
  TArchiverOptions options;
  // Eight bytes, so the libraries receive a real buffer.
  std::string output = std::string(8, 'x');
};

// CheckArchive reaches UNZIP32.DLL with the name as given and mode 1, and the third argument is
// dropped. Both owner-window calls answer true and update OwnerWindow.
TEST_F(Zip32Test, CheckArchivePassesModeAloneAndOwnerWindowAnswersTrue) {
  zip->CheckArchive("rel.zip", 1, 2);
  EXPECT_STREQ(Rec("UNZIP32.DLL").Last().entry, "UnZipCheckArchive");
  EXPECT_STREQ(Rec("UNZIP32.DLL").Last().text, "rel.zip");
  EXPECT_EQ(Rec("UNZIP32.DLL").Last().mode, 1);
  EXPECT_TRUE(zip->SetOwnerWindow(4, nullptr));
  EXPECT_EQ(zip->OwnerWindow, 4u);
  EXPECT_TRUE(zip->KillOwnerWindow(4));
  EXPECT_EQ(zip->OwnerWindow, 0u);
}

// Inspection asks LMZIP32.DLL first (as "Unzip..."), checking asks UNZIP32.DLL first.
TEST_F(Zip32Test, LookupOrderWithTwoLibraries) {
  Use("unzip_lmzip");
  ASSERT_TRUE(zip);
  zip->OpenArchive(0, "a.zip", 0);
  EXPECT_STREQ(Rec("LMZIP32.DLL").Last().entry, "UnzipOpenArchive");
  zip->CheckArchive("a.zip", 0, 0);
  EXPECT_STREQ(Rec("UNZIP32.DLL").Last().entry, "UnZipCheckArchive");
  // UnZip lists UNZIP32.DLL before LMZIP32.DLL, so the unpack goes there and LMZIP32.DLL records
  // no "Unzip".
  zip->Unpack(0, "/a.zip", options, "", nullptr, false, output);
  EXPECT_STREQ(Rec("UNZIP32.DLL").Last().entry, "UnZip");
  EXPECT_EQ(Rec("LMZIP32.DLL").CountOf("Unzip"), 0);
}

TEST_F(Zip32Test, OnlyLmzip) {
  Use("lmzip_only");
  ASSERT_TRUE(zip);
  // The owner-window entries come only from UNZIP32.DLL, so this throws and OwnerWindow stays 0.
  EXPECT_THROW(zip->SetOwnerWindow(3, nullptr), EArchiver);
  EXPECT_EQ(zip->OwnerWindow, 0u);
  options.x = 1, options.n = 0;
  zip->Unpack(0, "/Data/sample.zip", options, "/Data", nullptr, false, output);
  // x=1 leaves out "-j", and n=0 with no owner window leaves out "--i". LMZIP32.DLL runs the line
  // under its "Unzip" spelling.
  EXPECT_EQ(zip->CommandLine, R"(-x  "/Data/sample.zip" "/Data/" )");
  EXPECT_STREQ(Rec("LMZIP32.DLL").Last().entry, "Unzip");

  recording::TempFolder temp;
  const TStrings files{"[a].txt"};
  options.c = 1;
  // The LMZIP32.DLL syntax drops the Dir "/ignored" and does not escape the bracket, because that
  // builder sets no filter.
  zip->Pack(0, temp / "new.zip", options, "/ignored", &files, false, output);
  EXPECT_EQ(zip->CommandLine, "-ru -o  \"" + (temp / "new.zip") + "\" \"[a].txt\" ");
  EXPECT_STREQ(Rec("LMZIP32.DLL").Last().entry, "Zip");
}

// LMZIP32.DLL writes a new archive: the old one is kept aside until the library succeeds.
TEST_F(Zip32Test, LmzipPackKeepsTheOldArchiveUntilTheLibrarySucceeds) {
  Use("lmzip_only");
  recording::TempFolder temp;
  const std::string archive = temp / "a.zip";
  auto entries = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp.Path())) ++n;
    return n;
  };

  recording::WriteFile(archive, "OLD");
  // A result of 1 is a failure, so the old archive comes back. One entry shows no placeholder is
  // left.
  Rec("LMZIP32.DLL").SetResult(1);
  EXPECT_EQ(zip->Pack(0, archive, options, "", nullptr, false, output), 1);
  EXPECT_EQ(recording::ReadFile(archive), "OLD");
  EXPECT_EQ(entries(), 1u);

  Rec("LMZIP32.DLL").SetResult(0);
  // Success discards the old archive. Because the recording library writes nothing, the folder
  // ends up empty.
  EXPECT_EQ(zip->Pack(0, archive, options, "", nullptr, false, output), 0);
  EXPECT_FALSE(std::filesystem::exists(archive)) << "the recording library writes nothing";
  EXPECT_EQ(entries(), 0u);
}

// With only UNZIP32.DLL, packing, removing and the self-extractor are all refused, while unpacking
// works.
TEST_F(Zip32Test, OnlyUnzip) {
  Use("unzip_only");
  ASSERT_TRUE(zip);
  zip->Unpack(0, "/a.zip", options, "", nullptr, false, output);
  EXPECT_STREQ(Rec("UNZIP32.DLL").Last().entry, "UnZip");
  try {
    zip->Pack(0, "/a.zip", options, "", nullptr, false, output);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), kNoPacker);
  }
  try {
    zip->MakeSFX(0, "/a.zip", options, "", output);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "ZIP 形式書庫からの自己解凍書庫作成には ZIP32J.DLL が必要です。");
  }
  try {
    zip->RemoveItem(0, "/a.zip", options, "", nullptr, false, output);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), kNoPacker);
  }
}

// With only ZIP32J.DLL, unpacking is refused, no library exports the open entry, and the probe
// answers false instead of throwing. With no libraries at all, Use leaves the driver null and
// construction throws.
TEST_F(Zip32Test, OnlyZip32jAndNone) {
  Use("zip32j_only");
  ASSERT_TRUE(zip);
  try {
    zip->Unpack(0, "/a.zip", options, "", nullptr, false, output);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。");
  }
  try {
    zip->OpenArchive(0, "/a.zip", 0);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "UnZipOpenArchive のエントリが見つかりません。");
  }
  EXPECT_FALSE(IsZipArchive("/a.exe"));

  Use("empty");
  EXPECT_FALSE(zip);
  try {
    TZip32 d;
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(),
              "ZIP 形式書庫を解凍するには UNZIP32.DLL が、作成するには ZIP32J.DLL が必要です。");
  }
  EXPECT_FALSE(IsZipArchive("/a.exe"));
}

// Records were cleared, so At(0) is the probe's open in LMZIP32.DLL, which is asked first. The
// default open handle is 0, so no close follows. With handle 1 the probe answers true and closes
// exactly once.
TEST_F(Zip32Test, ProbeAsksLmzipFirstAndClosesOnlyARealHandle) {
  EXPECT_FALSE(IsZipArchive("a.exe"));
  EXPECT_EQ(Rec("LMZIP32.DLL").At(0).text, platform::GetFullPathName("a.exe"));
  EXPECT_EQ(Rec("LMZIP32.DLL").At(0).mode, 0x800002);
  EXPECT_EQ(Rec("LMZIP32.DLL").CountOf("UnzipCloseArchive"), 0);
  Rec("LMZIP32.DLL").SetOpenHandle(1);
  EXPECT_TRUE(IsZipArchive("a.exe"));
  EXPECT_EQ(Rec("LMZIP32.DLL").CountOf("UnzipCloseArchive"), 1);
}

TEST(ZipFileNameFilter, EscapesBackslashAndBracketOnly) {
  // The backslash becomes a slash, and the opening bracket becomes "[[]". The empty name stays
  // empty.
  EXPECT_EQ(ZipFileNameFilter("dir\\[a].txt"), "dir/[[]a].txt");
  EXPECT_EQ(ZipFileNameFilter(""), "");
  EXPECT_EQ(ZipFileNameFilter("表/a]"), "表/a]");
  // CP_932 makes the next string's bytes pair into double-byte characters. UTF-8 is restored
  // afterwards so later tests see the default code page.
  mbcs::SetSystemCodePage(mbcs::CP_932);
  // 表 (trail byte 0x5C), a backslash, then a double-byte character whose trail byte is "[".
  EXPECT_EQ(ZipFileNameFilter("\x95\x5C\\\x83["), "\x95\x5C/\x83[");
  mbcs::SetSystemCodePage(mbcs::CP_UTF8);
}

// The stub folder is put ahead of PATH so the stub search finds the .dat files written there, and
// TearDown restores the old PATH. sample.zip contains "ZIPDATA".
class ZipSfxTest : public Zip32Test {
 protected:
  void SetUp() override {
    Zip32Test::SetUp();
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    setenv("PATH", (stubs.Path() + ":" + oldPath).c_str(), 1);
    recording::WriteFile(work / "sample.zip", "ZIPDATA");
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    Zip32Test::TearDown();
  }
  recording::TempFolder stubs, work;
  std::string oldPath;
};

// gw 0 picks the DOS stub and gw 1 picks the Win32 stub. The output is the stub followed by the
// archive, and the "-A" line reaches ZIP32J.DLL verbatim with window 3.
TEST_F(ZipSfxTest, StubChosenByGwThenArchiveThenLibraryCall) {
  recording::WriteFile(stubs / "sfx16.dat", "DOS");
  recording::WriteFile(stubs / "sfx32gui.dat", "WIN");
  options.gw = 0;
  zip->MakeSFX(3, work / "sample.zip", options, "", output);
  EXPECT_EQ(recording::ReadFile(work / "sample.EXE"), "DOSZIPDATA");
  EXPECT_EQ(zip->CommandLine, "-A " + (work / "sample.EXE"));
  EXPECT_STREQ(Rec("ZIP32J.DLL").Last().entry, "Zip");
  EXPECT_EQ(Rec("ZIP32J.DLL").Last().text, zip->CommandLine);
  EXPECT_EQ(Rec("ZIP32J.DLL").Last().wnd, 3u);

  options.gw = 1;
  std::filesystem::create_directory(work / "out dir");
  zip->MakeSFX(0, work / "sample.zip", options, work / "out dir", output);
  EXPECT_EQ(recording::ReadFile(work / "out dir/sample.EXE"), "WINZIPDATA");
  // The space in "out dir" is not quoted on the line.
  EXPECT_EQ(zip->CommandLine, "-A " + (work / "out dir/sample.EXE"));  // unquoted
}

// The self-extractor's name reaches the line unquoted after the copy: a quote in it is
// refused before anything is written.
TEST_F(ZipSfxTest, DoubleQuoteInTheNameWritesNothing) {
  recording::WriteFile(stubs / "sfx16.dat", "DOS");
  // The quotes in this name would otherwise end up on the unquoted "-A" line.
  const std::string evil = work / "a\" -d \"b.zip";
  recording::WriteFile(evil, "ZIPDATA");
  EXPECT_THROW(zip->MakeSFX(0, evil, options, "", output), EArchiver);
  EXPECT_FALSE(std::filesystem::exists(work / "a\" -d \"b.EXE"));
  EXPECT_EQ(Rec("ZIP32J.DLL").Count(), 0);
}

// Without stubs, gw -1 and gw 0 both ask for sfx16.dat, because only a positive gw picks
// sfx32gui.dat.
TEST_F(ZipSfxTest, MissingStubsAndFailedCopy) {
  const struct {
    std::int8_t gw;
    const char* message;
  } cases[] = {
      {-1, "zip 書庫からのDOS自己解凍書庫の作成には sfx16.dat が必要です。"},
      {0, "zip 書庫からのDOS自己解凍書庫の作成には sfx16.dat が必要です。"},
      {1, "zip 書庫からのWin32自己解凍書庫の作成には sfx32gui.dat が必要です。"},
  };
  for (const auto& c : cases) {
    options.gw = c.gw;
    try {
      zip->MakeSFX(0, work / "sample.zip", options, "", output);
      ADD_FAILURE() << c.message;
    } catch (const EArchiver& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }

  // A copy that fails half way leaves the existing output alone and calls no library.
  recording::WriteFile(stubs / "sfx16.dat", "DOS");
  options.gw = -1;
  // A folder named as the archive makes the copy fail part way. The old broken.EXE survives,
  // ZIP32J.DLL is not called, and three entries show no temporary file was left.
  std::filesystem::create_directory(work / "broken.zip");
  recording::WriteFile(work / "broken.EXE", "OLD");
  EXPECT_ANY_THROW(zip->MakeSFX(0, work / "broken.zip", options, "", output));
  EXPECT_EQ(recording::ReadFile(work / "broken.EXE"), "OLD");
  EXPECT_EQ(Rec("ZIP32J.DLL").CountOf("Zip"), 0);
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(work.Path())) ++n;
  EXPECT_EQ(n, 3u);  // sample.zip, broken.zip, broken.EXE
}

}  // namespace
}  // namespace archive
