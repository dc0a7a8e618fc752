// The ARJ driver: UNARJ32J.DLL for unpacking and inspection, window 0 on every command, and
// the inherited LHA operations that still go to UNLHA32.DLL.
#include "archive/drivers/arj32.h"

#include <gtest/gtest.h>

#include "tests/recording/recording.h"

namespace archive {
namespace {

// Each test starts from the "full" recording folder with a new driver and a cleared ARJ record.
// TearDown destroys the driver, frees both libraries and resets the folder, so the next test loads
// the libraries afresh.
class Arj32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::UseFolder("full");
    arj = std::make_unique<TArj32>();
    Arj().Clear();
  }
  void TearDown() override {
    arj.reset();
    Arj32Library().FreeLib();
    Lha32Library().FreeLib();
    recording::UseFolder("full");
  }
  // These clients read the call record of whichever ARJ or LHA library handle is loaded when they
  // are called.
  static recording::Client Arj() { return recording::Client(Arj32Library().Handle()); }
  static recording::Client Lha() { return recording::Client(Lha32Library().Handle()); }

  std::unique_ptr<TArj32> arj;
  TArchiverOptions options;
  std::string output = std::string(8, 'x');
};

// The library's result of 7 comes back unchanged and the window passed is 0 even though 1234 was
// given. An 8-character output passes size 8, while an empty output passes a null buffer with size
// 0.
TEST_F(Arj32Test, UnarjAlwaysGetsWindowZero) {
  Arj().SetResult(7);
  EXPECT_EQ(arj->Unpack(1234, "/a.arj", options, "", nullptr, false, output), 7);
  EXPECT_EQ(Arj().Last().wnd, 0u);
  EXPECT_EQ(Arj().Last().size, 8u);
  std::string none;
  arj->Unpack(1234, "/a.arj", options, "", nullptr, false, none);
  EXPECT_EQ(Arj().Last().bufferNull, 1);
  EXPECT_EQ(Arj().Last().size, 0u);
}

// Pack goes to the LHA library's "Unlha" entry with the window 55 given to the call, not
// OwnerWindow; RemoveItem also builds its line without a folder, and the ARJ library records no
// command calls.
TEST_F(Arj32Test, InheritedOperationsGoToUnlha) {
  const TStrings a{"A.TXT"};
  arj->OwnerWindow = 3;
  arj->Pack(55, "/work/sample.arj", options, "/src", &a, false, output);
  EXPECT_EQ(arj->CommandLine, R"(u -+ -n1  "/work/sample.arj" "/src/" "A.TXT" )");
  EXPECT_STREQ(Lha().Last().entry, "Unlha");
  EXPECT_EQ(Lha().Last().wnd, 55u);
  arj->RemoveItem(0, "/work/sample.arj", options, "/src", &a, false, output);
  EXPECT_EQ(arj->CommandLine, R"(d -+ -n1  "/work/sample.arj" "A.TXT" )");
  EXPECT_EQ(Arj().CountOf("Unarj"), 0);

  // Freeing the ARJ driver's library must leave the LHA library loaded.
  arj->FreeDLL();
  EXPECT_NE(Lha32Library().Handle(), nullptr) << "FreeDLL of ARJ must leave UNLHA32.DLL";
}

TEST_F(Arj32Test, InspectionAndOwnerWindowUseUnarj) {
  arj->OpenArchive(0, "rel.arj", 1);
  EXPECT_STREQ(Arj().Last().entry, "UnarjOpenArchive");
  EXPECT_EQ(Arj().Last().text, platform::GetFullPathName("rel.arj"));
  arj->CheckArchive("rel.arj", 4, 1);
  EXPECT_STREQ(Arj().Last().text, "rel.arj");
  EXPECT_EQ(Arj().Last().mode, 5);
  EXPECT_TRUE(arj->SetOwnerWindow(8, nullptr));
  EXPECT_STREQ(Arj().Last().entry, "UnarjSetOwnerWindowEx");
  EXPECT_EQ(arj->OwnerWindow, 8u);
  EXPECT_TRUE(arj->KillOwnerWindow(8));
  EXPECT_EQ(arj->OwnerWindow, 0u);
}

// With the default handle 0 the probe answers false yet still closes once; after SetOpenHandle(3)
// it answers true. In "arj_only" the driver can still be built, but Pack raises the LHA library
// error; in "empty" construction itself raises.
TEST_F(Arj32Test, ProbeAndMissingLibraries) {
  EXPECT_FALSE(IsArjArchive("x.exe"));
  EXPECT_EQ(Arj().CountOf("UnarjCloseArchive"), 1);  // closed even for handle 0
  Arj().SetOpenHandle(3);
  EXPECT_TRUE(IsArjArchive("x.exe"));

  // Only UNARJ32J.DLL: the driver works, the inherited operations report UNLHA32.DLL.
  arj.reset();
  Arj32Library().FreeLib();
  Lha32Library().FreeLib();
  recording::UseFolder("arj_only");
  TArj32 d;
  try {
    d.Pack(0, "/a.arj", options, "", nullptr, false, output);
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "Lha 形式書庫を扱うには UNLHA32.DLL が 必要です。");
  }
  d.FreeDLL();
  recording::UseFolder("empty");
  try {
    TArj32 none;
    FAIL();
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "ARJ 形式書庫を扱うには UNARJ32J.DLL が 必要です。");
  }
  EXPECT_FALSE(IsArjArchive("x.exe"));
}

}  // namespace
}  // namespace archive
