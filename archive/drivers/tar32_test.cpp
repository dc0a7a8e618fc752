// The TAR family against a recording tar32.dll: the foreground call, the stub-based
// self-extractor and the type probe. The lines (separate-value quoting, the subclasses'
// compression switch) are rows of the shared table (tests/driver_lines.cpp).
#include "archive/drivers/tar32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/recording/recording.h"

namespace archive {
namespace {

// The SetForegroundWindow hook records the windows instead of touching real ones. TearDown removes
// the hooks before freeing the library, so no later test sees this fixture's lambda.
class Tar32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::UseFolder("full");
    tar = std::make_unique<TTar32>();
    Rec().Clear();
    platform::WindowHooks hooks;
    hooks.SetForegroundWindow = [this](HWND w) {
      foreground.push_back(w);
      return true;
    };
    platform::SetWindowHooks(hooks);
  }
  void TearDown() override {
    platform::SetWindowHooks({});
    tar.reset();
    Tar32Library().FreeLib();
    recording::UseFolder("full");
  }
  static recording::Client Rec() { return recording::Client(Tar32Library().Handle()); }

  std::unique_ptr<TTar32> tar;
  std::vector<HWND> foreground;
  std::string output = std::string(8, 'x');
};

TEST_F(Tar32Test, ForegroundAfterEveryCommandWithAWindow) {
  TArchiverOptions o;
  // Every recorded command now returns 99, so the checks below show the library's result passing
  // through Unpack and Pack unchanged.
  Rec().SetResult(99);
  EXPECT_EQ(tar->Unpack(21, "/t.tar", o, "", nullptr, false, output), 99);
  EXPECT_EQ(tar->Pack(22, "/t.tar", o, "", nullptr, false, output), 99);
  // A zero window is still passed to the library but is never brought to the foreground, so only
  // 21 and 22 are recorded.
  tar->Unpack(0, "/t.tar", o, "", nullptr, false, output);
  EXPECT_EQ(foreground, (std::vector<HWND>{21, 22}));
  EXPECT_EQ(Rec().Last().wnd, 0u);

  std::string empty;
  // An empty output string reaches the library as a null buffer of size 0.
  tar->Unpack(0, "/t.tar", o, "", nullptr, false, empty);
  EXPECT_EQ(Rec().Last().bufferNull, 1);
  EXPECT_EQ(Rec().Last().size, 0u);
}

// The stub folder is put ahead of PATH so the stub search finds the pxselfex.exe written there,
// and TearDown restores the old PATH. The work folder holds sample.tar, containing "ARCHIVE", and
// an empty sfx folder.
class TarSfxTest : public Tar32Test {
 protected:
  void SetUp() override {
    Tar32Test::SetUp();
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    setenv("PATH", (stubs.Path() + ":" + oldPath).c_str(), 1);
    recording::WriteFile(work / "sample.tar", "ARCHIVE");
    std::filesystem::create_directory(work / "sfx");
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    Tar32Test::TearDown();
  }
  recording::TempFolder stubs, work;
  std::string oldPath;
  TArchiverOptions o;
};

// The output takes the archive's stem with ".EXE" and goes into Dir, or beside the archive when
// Dir is empty. Its content is the stub followed by the archive. CommandLine stays as it was and
// no library call is recorded. TTgz32 also accepts a Dir with a trailing slash.
TEST_F(TarSfxTest, WritesStubThenArchiveWithoutCallingTheLibrary) {
  recording::WriteFile(stubs / "pxselfex.exe", "STUB");
  tar->CommandLine = "before";
  EXPECT_EQ(tar->MakeSFX(0, work / "sample.tar", o, work / "sfx", output), 0);
  EXPECT_EQ(recording::ReadFile(work / "sfx/sample.EXE"), "STUBARCHIVE");
  EXPECT_EQ(tar->MakeSFX(0, work / "sample.tar", o, "", output), 0);
  EXPECT_EQ(recording::ReadFile(work / "sample.EXE"), "STUBARCHIVE");
  EXPECT_EQ(tar->CommandLine, "before");
  EXPECT_EQ(Rec().Count(), 0);
  TTgz32 tgz;
  EXPECT_EQ(tgz.MakeSFX(0, work / "sample.tar", o, work / "sfx/", output), 0);
}

// BZ2 is refused even when a stub exists. Without the stub, TTar32 throws and writes no output
// file.
TEST_F(TarSfxTest, RefusalsAndMissingStub) {
  recording::WriteFile(stubs / "pxselfex.exe", "STUB");
  TBZ232 bz2;
  try {
    bz2.MakeSFX(0, work / "sample.tar", o, "", output);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "BZ2 形式書庫は自己解凍形式にできません。");
  }
  std::filesystem::remove(stubs / "pxselfex.exe");
  try {
    tar->MakeSFX(0, work / "sample.tar", o, "", output);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "tar/tgz 書庫からの自己解凍書庫の作成には pxselfex.exe が必要です。");
  }
  EXPECT_FALSE(std::filesystem::exists(work / "sample.EXE"));
}

// A copy that fails half way leaves an existing output as it was and no partial file.
TEST_F(TarSfxTest, FailedCopyKeepsTheOldOutput) {
  recording::WriteFile(stubs / "pxselfex.exe", "STUB");
  std::filesystem::create_directory(work / "broken.tar");  // opens, but cannot be read
  recording::WriteFile(work / "broken.EXE", "OLD");
  EXPECT_ANY_THROW(tar->MakeSFX(0, work / "broken.tar", o, "", output));
  EXPECT_EQ(recording::ReadFile(work / "broken.EXE"), "OLD");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(work.Path()))
    ++entries;
  // Four entries means no temporary or partial file was left behind.
  EXPECT_EQ(entries, 4u);  // sample.tar, sfx, broken.tar, broken.EXE
}

// Library codes map as follows: 1 to tar, 2 through 5 to tgz, 6 and 7 to BZ2, and anything else,
// including 0, -1 and 8, to none.
TEST_F(Tar32Test, ArchiverTypeFromTheLibraryCode) {
  const struct {
    int code;
    TArchiverType type;
  } cases[] = {{0, atNone}, {-1, atNone}, {1, atTar}, {2, atTgz}, {3, atTgz}, {4, atTgz},
               {5, atTgz},  {6, atBZ2},   {7, atBZ2}, {8, atNone}};
  for (const auto& c : cases) {
    Rec().SetArchiveType(c.code);
    EXPECT_EQ(GetTarArchiverType("rel.exe"), c.type) << c.code;
  }
  EXPECT_STREQ(Rec().Last().text, "rel.exe");  // not expanded

  // With the library gone, the type probe answers atNone rather than throwing, while constructing
  // a TTgz32 throws.
  tar->FreeDLL();
  recording::UseFolder("empty");
  EXPECT_EQ(GetTarArchiverType("rel.exe"), atNone);
  try {
    TTgz32 d;
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "tar/tgz/taz/bz2 形式書庫を扱うには tar32.dll が 必要です。");
  }
}

// OpenArchive hands the library a full path. CheckArchive with Mode 2 records mode 4, so the
// driver derives the mode it passes rather than forwarding Mode. RemoveItem is refused with
// EArchiver.
TEST_F(Tar32Test, InspectionAndOwnerWindow) {
  tar->OpenArchive(2, "rel.tar", 3);
  EXPECT_EQ(Rec().Last().text, platform::GetFullPathName("rel.tar"));
  EXPECT_EQ(tar->CheckArchive("rel.tar", 2, 2), 1);
  EXPECT_EQ(Rec().Last().mode, 4);
  EXPECT_TRUE(tar->SetOwnerWindow(6, nullptr));
  EXPECT_EQ(tar->OwnerWindow, 6u);
  EXPECT_TRUE(tar->KillOwnerWindow(6));
  EXPECT_EQ(tar->OwnerWindow, 0u);
  TArchiverOptions o;
  EXPECT_THROW(tar->RemoveItem(0, "/t.tar", o, "", nullptr, false, output), EArchiver);
}

}  // namespace
}  // namespace archive
