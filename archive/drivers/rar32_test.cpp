// The RAR driver against a recording UNRAR32.DLL.
#include "archive/drivers/rar32.h"

#include <gtest/gtest.h>

#include "tests/recording/recording.h"

namespace archive {
namespace {

// Each test starts from the "full" recording folder with a fresh driver and an empty record.
// TearDown frees the library and goes back to "full", so a test that switches to "empty" does not
// affect the next one.
class Rar32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::UseFolder("full");
    rar = std::make_unique<TRar32>();
    Rec().Clear();
  }
  void TearDown() override {
    rar.reset();
    Rar32Library().FreeLib();
    recording::UseFolder("full");
  }
  // The client wraps the currently loaded library's handle, so it can only read records while
  // UNRAR32.DLL is loaded.
  static recording::Client Rec() { return recording::Client(Rar32Library().Handle()); }

  std::unique_ptr<TRar32> rar;
  // Eight bytes, so the library receives a real buffer unless a test passes its own empty string.
  std::string output = std::string(8, 'x');
};

TEST_F(Rar32Test, CommandCallAndUnsupportedOperations) {
  TArchiverOptions o;
  std::string none;
  // An empty output string reaches the library as a null buffer of size 0, while the window is
  // passed on unchanged.
  rar->Unpack(31, "/a.rar", o, "", nullptr, false, none);
  EXPECT_EQ(Rec().Last().wnd, 31u);
  EXPECT_EQ(Rec().Last().bufferNull, 1);
  EXPECT_EQ(Rec().Last().size, 0u);

  Rec().Clear();
  try {
    rar->Pack(0, "/a.rar", o, "", nullptr, false, output);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "この形式では書庫ファイルの作成をサポートしておりません。");
  }
  // Pack is refused before any library call, so nothing is recorded.
  EXPECT_EQ(Rec().Count(), 0);
}

TEST_F(Rar32Test, ProbeAndMissingLibrary) {
  EXPECT_FALSE(IsRarArchive("x.exe"));
  EXPECT_EQ(Rec().CountOf("UnrarCloseArchive"), 1);
  // With an open handle of 2 the probe succeeds. The record before the last one, the open, carries
  // the path expanded to a full path.
  Rec().SetOpenHandle(2);
  EXPECT_TRUE(IsRarArchive("x.exe"));
  EXPECT_EQ(Rec().At(Rec().Count() - 2).text, platform::GetFullPathName("x.exe"));

  // Once the library is freed and only the empty folder is searched, the probe answers false, but
  // constructing a driver throws.
  rar->FreeDLL();
  recording::UseFolder("empty");
  EXPECT_FALSE(IsRarArchive("x.exe"));
  try {
    TRar32 d;
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "この機能の使用には UNRAR32.DLL が 必要です。");
  }
}

}  // namespace
}  // namespace archive
