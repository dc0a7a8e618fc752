// The CAB driver against a recording CAB32.DLL.
#include "archive/drivers/cab32.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/recording/recording.h"

namespace archive {
namespace {

// Each test starts from the "full" folder with a new driver and a cleared record; TearDown frees
// the library and resets the folder, so the next test loads it again.
class Cab32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::UseFolder("full");
    cab = std::make_unique<TCab32>();
    Rec().Clear();
  }
  void TearDown() override {
    cab.reset();
    Cab32Library().FreeLib();
    recording::UseFolder("full");
  }
  static recording::Client Rec() { return recording::Client(Cab32Library().Handle()); }

  std::unique_ptr<TCab32> cab;
  std::string output = std::string(8, 'x');
};

// Usage excludes ruOnUnpack, so the response file is not used even though the call asks for one; a
// write under the nonexistent folder would have raised. The relative archive name reaches the line
// as a full path.
TEST_F(Cab32Test, UnpackMakesTheArchiveAbsoluteAndLetsOptionsChooseTheResponseFile) {
  TArchiverOptions o;
  o.ResFileName = "/nonexistent/list.txt";
  o.ResFileUsage.Exclude(ruOnUnpack);
  const TStrings files{"a.txt"};
  cab->Unpack(6, "rel.cab", o, "", &files, true, output);
  EXPECT_EQ(cab->CommandLine, "-x  \"" + platform::GetFullPathName("rel.cab") + "\" \"a.txt\" ");
  EXPECT_EQ(Rec().Last().wnd, 6u);
}

TEST_F(Cab32Test, LibraryCallsAndUnsupportedOperations) {
  TArchiverOptions o;
  // CheckArchive returns the library's 1, and the recorded mode is 3 for the arguments 1 and 2.
  EXPECT_EQ(cab->CheckArchive("x.cab", 1, 2), 1);
  EXPECT_EQ(Rec().Last().mode, 3);
  std::string none;
  cab->Unpack(0, "/a.cab", o, "", nullptr, false, none);
  EXPECT_EQ(Rec().Last().bufferNull, 1);
  EXPECT_EQ(Rec().Last().size, 0u);
  const struct {
    std::function<void()> call;
    const char* message;
  } unsupported[] = {
      {[&] { cab->RemoveItem(0, "/a.cab", o, "", nullptr, false, none); },
       "この形式の書庫ではファイルの削除をサポートしておりません。"},
      {[&] { cab->Update(0, "/a.cab", o, "", nullptr, false, none); },
       "この形式の書庫では書庫の更新をサポートしておりません。"},
  };
  // Each unsupported operation must raise EArchiver carrying its own message; reaching ADD_FAILURE
  // means nothing was raised.
  for (const auto& u : unsupported) {
    try {
      u.call();
      ADD_FAILURE() << u.message;
    } catch (const EArchiver& e) {
      EXPECT_EQ(e.Message(), u.message);
    }
  }
}

// Unlike the ARJ probe, a handle of 0 leads to no close call; a real handle of 4 gives true and
// exactly one close. Once the library is freed and the "empty" folder is used, the probe answers
// false and construction raises.
TEST_F(Cab32Test, ProbeClosesOnlyARealHandleAndMissingLibrary) {
  EXPECT_FALSE(IsCabArchive("x.exe"));
  EXPECT_EQ(Rec().CountOf("CabCloseArchive"), 0);
  Rec().SetOpenHandle(4);
  EXPECT_TRUE(IsCabArchive("x.exe"));
  EXPECT_EQ(Rec().CountOf("CabCloseArchive"), 1);

  cab->FreeDLL();
  recording::UseFolder("empty");
  EXPECT_FALSE(IsCabArchive("x.exe"));
  try {
    TCab32 d;
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "CAB 形式書庫を扱うには CAB32.DLL が 必要です。");
  }
}

}  // namespace
}  // namespace archive
