// The LHA driver against a recording UNLHA32.DLL: the switches in their order, refused
// names, the library calls, the unit's library state. Its command lines are rows of the
// shared table (tests/driver_lines.cpp).
#include "archive/drivers/lha32.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/recording/recording.h"

namespace archive {
namespace {

// Each test starts with a fresh driver, a cleared LHA record and default options; the 16-character
// output lets tests check the buffer size passed.
class Lha32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::UseFolder("full");
    lha = std::make_unique<TLha32>();
    Recorder().Clear();
  }
  void TearDown() override {
    lha.reset();
    Lha32Library().FreeLib();
    recording::UseFolder("full");
  }
  static recording::Client Recorder() { return recording::Client(Lha32Library().Handle()); }

  std::unique_ptr<TLha32> lha;
  TArchiverOptions options;
  std::string output = std::string(16, 'x');
};

// Every switch property, set, in declaration order and under its own name.
TEST_F(Lha32Test, AllFiftyThreeSwitchesInDeclarationOrder) {
  // Every Shortint property is set to 1 through its member pointer, and the string properties are
  // set one by one. The expected line shows the folder gaining its slash, string switches quoted,
  // UserOptions unquoted before the archive and UserFileList unquoted after it.
  for (const auto& p : TArchiverOptions::Properties())
    if (p.kind == TArchiverOptions::Kind::Shortint) options.*p.shortint = 1;
  options.w = "/W";
  options.jo = "O";
  options.job = "B";
  options.jz = "Z";
  options.gr = "R";
  options.jx = {"X"};
  options.UserOptions = "U";
  options.UserFileList = "L";
  lha->Unpack(0, "/A.LZH", options, "", nullptr, false, output);
  EXPECT_EQ(lha->CommandLine,
            "x -+ -a1 -c1 -e1 -f1 -h1 -i1 -l1 -m1 -n1 -o1 -p1 -r1 -s1 -t1 -u1 \"-w/W/\" -x1 "
            "-y1 -z1 -jc1 -jd1 -je1 -jf1 -jh1 -ji1 -jm1 -jn1 \"-joO\" \"-jobB\" -jp1 -jr1 "
            "-jss1 -jw1 \"-jxX\" -jyc1 -jyd1 -jyk1 -jyn1 -jyo1 \"-jzZ\" -ga1 -gd1 -ge1 -gf1 "
            "-gj1 -gm1 -gn1 -go1 -gp1 \"-grR\" -gs1 -gu1 -gw1 U \"/A.LZH\" L");
}

// A name holding a double quote, wherever it would enter the line (archive, folder, member,
// response-file entry, work folder, exclusion), is refused before the library is called and
// before a response file is written.
TEST_F(Lha32Test, DoubleQuotesInNamesAreRefusedBeforeTheLibraryIsCalled) {
  // mkdtemp gives a unique folder; the list file inside it must never be created by any refused
  // call.
  char dir[] = "/tmp/lha32_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string list = std::string(dir) + "/LIST.TXT";
  const std::string evil = "evil.lzh\" -c1 \"important.doc\" \".lzh";
  const TStrings plain{"A.TXT"}, quoted{"A.TXT", evil};
  const struct {
    const char* what;
    std::function<void(TArchiverOptions&)> set;
    std::string archive, folder;
    const TStrings* files;
  } cases[] = {
      {"archive", [](auto&) {}, "/d/" + evil, "/d", &plain},
      {"folder", [](auto&) {}, "/d/a.lzh", "/d/" + evil, &plain},
      {"member", [](auto&) {}, "/d/a.lzh", "/d", &quoted},
      {"response file entry", [&](auto& o) { o.ResFileName = list; }, "/d/a.lzh", "/d", &quoted},
      {"work folder", [&](auto& o) { o.w = "/w/" + evil; }, "/d/a.lzh", "/d", &plain},
      {"exclusion", [&](auto& o) { o.jx = {evil}; }, "/d/a.lzh", "/d", &plain},
  };
  // Each case runs all four operations. Including ruOnUpdate makes Update reach its response-file
  // path, so the response-file entry case is refused there as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TArchiverOptions o;
    o.ResFileUsage.Include(ruOnUpdate);
    c.set(o);
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { lha->Unpack(0, c.archive, o, c.folder, c.files, false, output); },
             [&] { lha->Pack(0, c.archive, o, c.folder, c.files, false, output); },
             [&] { lha->Update(0, c.archive, o, c.folder, c.files, false, output); },
             [&] { lha->RemoveItem(0, c.archive, o, c.folder, c.files, false, output); }}) {
      // The sentinel shows that a refused call leaves CommandLine as it was.
      lha->CommandLine = "before";
      try {
        op();
        // RemoveItem passes no folder: a quote there never reaches the line.
        EXPECT_EQ(std::string(c.what), "folder") << lha->CommandLine;
        continue;
      } catch (const EArchiver& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("」は名前に \" を含むため扱えません。"));
      }
      EXPECT_EQ(lha->CommandLine, "before");
      EXPECT_EQ(Recorder().Count(), 0);
      EXPECT_FALSE(std::filesystem::exists(list));
    }
    // The folder case's RemoveItem does call the library, so the record is cleared before the next
    // case counts calls.
    Recorder().Clear();
  }
  // The folder can be removed with rmdir because no list file was ever written into it.
  rmdir(dir);
}

// The library's result comes back unchanged, and the window 42 and the 16-byte output buffer reach
// the entry; an empty output passes a null buffer with size 0.
TEST_F(Lha32Test, CommandEntryGetsWindowBufferAndResult) {
  Recorder().SetResult(0x8012);
  EXPECT_EQ(lha->Unpack(42, "/A.LZH", options, "/D", nullptr, false, output), 0x8012);
  EXPECT_EQ(Recorder().Last().wnd, 42u);
  EXPECT_EQ(Recorder().Last().bufferNull, 0);
  EXPECT_EQ(Recorder().Last().size, 16u);

  std::string none;
  lha->Unpack(42, "/A.LZH", options, "/D", nullptr, false, none);
  EXPECT_EQ(Recorder().Last().bufferNull, 1);
  EXPECT_EQ(Recorder().Last().size, 0u);
}

// OpenArchive expands the relative name to a full path, while CheckArchive and FindFirst pass
// their text as given. FindFirst's handle 9 appears in the recorded mode field.
TEST_F(Lha32Test, InspectionCallsExpandOnlyWhereTheyShould) {
  const std::string cwd = platform::GetCurrentDirectory();
  lha->OpenArchive(3, "rel.lzh", 7);
  EXPECT_STREQ(Recorder().Last().entry, "UnlhaOpenArchive");
  EXPECT_EQ(Recorder().Last().text, platform::GetFullPathName("rel.lzh"));
  EXPECT_EQ(Recorder().Last().mode, 7);
  lha->CheckArchive("rel.lzh", 1, 2);
  EXPECT_STREQ(Recorder().Last().entry, "UnlhaCheckArchive");
  EXPECT_STREQ(Recorder().Last().text, "rel.lzh");
  EXPECT_EQ(Recorder().Last().mode, 3);
  libapi::INDIVIDUALINFO info{};
  lha->FindFirst(9, &info, "*.txt");
  EXPECT_STREQ(Recorder().Last().text, "*.txt");
  EXPECT_EQ(Recorder().Last().mode, 9);
  lha->FindNext(9, &info);
  EXPECT_STREQ(Recorder().Last().entry, "UnlhaFindNext");
  lha->CloseArchive(9);
  EXPECT_STREQ(Recorder().Last().entry, "UnlhaCloseArchive");
}

// Registration with a null callback is recorded as such; OwnerWindow takes the window on success
// and returns to 0 after KillOwnerWindow.
TEST_F(Lha32Test, OwnerWindowFollowsRegistration) {
  EXPECT_TRUE(lha->SetOwnerWindow(12, nullptr));
  EXPECT_EQ(lha->OwnerWindow, 12u);
  EXPECT_EQ(Recorder().Last().callbackNull, 1);
  EXPECT_TRUE(lha->KillOwnerWindow(12));
  EXPECT_EQ(lha->OwnerWindow, 0u);
}

// The probe makes exactly two calls: an open of the full path with window 0, then a close with the
// handle the open returned, 0 included. With an open handle of 5, the close receives 5.
TEST_F(Lha32Test, ProbeOpensTheFullPathAndAlwaysCloses) {
  EXPECT_FALSE(IsLhaArchive("some.exe"));
  ASSERT_EQ(Recorder().Count(), 2);
  EXPECT_EQ(Recorder().At(0).text, platform::GetFullPathName("some.exe"));
  EXPECT_EQ(Recorder().At(0).mode, 0x800002);
  EXPECT_EQ(Recorder().At(0).wnd, 0u);
  EXPECT_STREQ(Recorder().At(1).entry, "UnlhaCloseArchive");
  EXPECT_EQ(Recorder().At(1).mode, 0);

  Recorder().SetOpenHandle(5);
  EXPECT_TRUE(IsLhaArchive("some.exe"));
  EXPECT_EQ(Recorder().Last().mode, 5);
}

// The library handle and its cached entry outlive the driver, and a second driver reuses both
// instead of loading or looking them up again.
TEST_F(Lha32Test, EntriesAreLookedUpOnceAndOutliveTheDrivers) {
  lha->Unpack(0, "/A.LZH", options, "", nullptr, false, output);
  const HMODULE handle = Lha32Library().Handle();
  void* const entry = Lha32Library().Cached(0);
  ASSERT_NE(entry, nullptr);
  lha.reset();
  EXPECT_EQ(Lha32Library().Handle(), handle);
  TLha32 again;
  again.Unpack(0, "/A.LZH", options, "", nullptr, false, output);
  EXPECT_EQ(Lha32Library().Handle(), handle);
  EXPECT_EQ(Lha32Library().Cached(0), entry);
  EXPECT_EQ(Recorder().CountOf("Unlha"), 2);
}

// Without the library, construction raises while the probe only answers false. After switching
// back to "full" construction succeeds, so a failed load is tried again rather than remembered.
TEST_F(Lha32Test, MissingLibraryRaisesAndIsRetried) {
  lha->FreeDLL();
  recording::UseFolder("empty");
  try {
    TLha32 d;
    FAIL() << "created without its library";
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), "Lha 形式書庫を扱うには UNLHA32.DLL が 必要です。");
  }
  EXPECT_FALSE(IsLhaArchive("x.exe"));
  recording::UseFolder("full");
  EXPECT_NO_THROW(TLha32());
}

// In "lacking" the library loads but lacks FindNext. The error names the loaded file's path, the
// entry's cache slot stays null, and a failed SetOwnerWindow leaves OwnerWindow at 0.
TEST_F(Lha32Test, MissingEntryNamesTheLibraryFile) {
  lha->FreeDLL();
  recording::UseFolder("lacking");
  TLha32 d;
  const std::string file = platform::GetModuleFileName(Lha32Library().Handle());
  ASSERT_NE(file.find("/lacking/"), std::string::npos);
  libapi::INDIVIDUALINFO info{};
  try {
    d.FindNext(1, &info);
    FAIL() << "no error for a missing entry";
  } catch (const EArchiver& e) {
    EXPECT_EQ(e.Message(), file + " に UnlhaFindNext のエントリが見つかりません。");
  }
  EXPECT_EQ(Lha32Library().Cached(4), nullptr);
  EXPECT_THROW(d.SetOwnerWindow(9, nullptr), EArchiver);
  EXPECT_EQ(d.OwnerWindow, 0u);
}

}  // namespace
}  // namespace archive
