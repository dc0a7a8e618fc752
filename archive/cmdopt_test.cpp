/*
 * Checks TCmdOpt by running calls on a builder and comparing CmdLine with the exact expected text,
 * blanks and quotes included. Most cases are tables run on a fresh builder each, with
 * SeparateValue set per case, while one worked example carries a single builder through several
 * calls to show how the text accumulates. An uppercasing filter shows that FileNameFilter reaches
 * only AddFile and AddFiles. A fixture switches the system code page to CP932 and restores it
 * afterwards, for final-separator detection on double-byte names. Another fixture gives each
 * response-file test its own temporary folder, where file bytes, raised exceptions, an unchanged
 * CmdLine and the refusal of double quotes are checked.
 */
#include "archive/cmdopt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "platform/mbcs.h"
#include "platform/sysutils.h"

namespace archive {
namespace {

namespace fs = std::filesystem;

// Uppercases ASCII a–z only, so every other byte, UTF-8 included, passes through unchanged. It is
// a plain function because TFileNameFilter is a function pointer, which a capturing lambda could
// not be assigned to.
std::string Upper(const std::string& name) {
  std::string out = name;
  for (auto& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// Reads in binary so that the CR LF pairs written by AddListFile are compared byte for byte. A
// file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One builder carried through the worked example, checking CmdLine after each call.
TEST(TCmdOptTest, WorkedExampleBuildsUpStepByStep) {
  // One builder serves every step, so each expected text holds everything that the earlier steps
  // appended.
  TCmdOpt opt;
  struct Step {
    std::function<void(TCmdOpt&)> call;
    const char* expected;
  };
  // AddInt with -1 appends nothing, so its expectation repeats the one before it. Add("") leaves a
  // lone trailing blank, and AddPath then adds its own blank, which gives the two blanks before
  // "/DATA/PACK.LZH".
  const Step steps[] = {
      {[](TCmdOpt& o) { o.Add("-+"); }, " -+"},
      {[](TCmdOpt& o) { o.AddInt("a", -1); }, " -+"},
      {[](TCmdOpt& o) { o.AddInt("x", 1); }, " -+ -x1"},
      {[](TCmdOpt& o) { o.AddStr("jo", "TMP"); }, " -+ -x1 \"-joTMP\""},
      {[](TCmdOpt& o) { o.Add(""); }, " -+ -x1 \"-joTMP\" "},
      {[](TCmdOpt& o) { o.AddPath("", "/DATA/PACK.LZH"); },
       " -+ -x1 \"-joTMP\"  \"/DATA/PACK.LZH\""},
      {[](TCmdOpt& o) { o.AddDir("", "/DATA"); },
       " -+ -x1 \"-joTMP\"  \"/DATA/PACK.LZH\" \"/DATA/\""},
  };
  // The step index goes into the message; a wrong early step also makes every later step fail, so
  // the first reported index is the one to look at.
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].call(opt);
    EXPECT_EQ(opt.CmdLine, steps[i].expected) << "after step " << i;
  }
}

// One table row: a label for failures, the SeparateValue to set, the call to make and the CmdLine
// expected on a fresh builder.
struct OneCall {
  const char* what;
  bool separateValue;
  std::function<void(TCmdOpt&)> call;
  std::string expected;
};

// Each call on a fresh builder, with the CmdLine it leaves.
TEST(TCmdOptTest, SingleCallsOnAFreshBuilder) {
  // A name of 100000 characters checks that no length limit applies. AddDir with it as both switch
  // and folder, not separated, yields one quoted item: a dash, the name, the folder and an added
  // slash.
  const std::string longName(100000, 'n');
  // Rows worth noting: the comma operator in "Add empty twice" runs both calls; only -1 is skipped
  // by AddInt, so -2 gives "-a-2"; AddInt has no leading-blank rule, so " x" gives " - x1"; a
  // backslash is not platform::PathDelim, so "C:\DATA\" still gets a slash; in AddFiles the
  // NoValue entry vanishes while the empty entry still yields a quoted empty item.
  const OneCall cases[] = {
      {"Add text", false, [](TCmdOpt& o) { o.Add("a b"); }, " a b"},
      {"Add empty twice", false, [](TCmdOpt& o) { o.Add(""), o.Add(""); }, "  "},
      {"Add NoValue adds only its blank", false, [](TCmdOpt& o) { o.Add(NoValue); }, " "},

      {"AddStr NoValue", false, [](TCmdOpt& o) { o.AddStr("jo", NoValue); }, ""},
      {"AddStr NoValue no name", false, [](TCmdOpt& o) { o.AddStr("", NoValue); }, ""},
      {"AddStr empty value", false, [](TCmdOpt& o) { o.AddStr("jo", ""); }, " \"-jo\""},
      {"AddStr empty both", false, [](TCmdOpt& o) { o.AddStr("", ""); }, " \"\""},
      {"AddStr joined", false, [](TCmdOpt& o) { o.AddStr("jo", "TMP"); }, " \"-joTMP\""},
      {"AddStr separate", true, [](TCmdOpt& o) { o.AddStr("jo", "TMP"); }, " -jo \"TMP\""},
      {"AddStr separate empty", true, [](TCmdOpt& o) { o.AddStr("jo", ""); }, " -jo \"\""},
      {"AddStr separate no name", true, [](TCmdOpt& o) { o.AddStr("", "A B"); }, " \"A B\""},
      {"AddStr blank name", false, [](TCmdOpt& o) { o.AddStr(" x", "Y"); }, " \"xY\""},
      {"AddStr blank name separate", true, [](TCmdOpt& o) { o.AddStr(" x", "Y"); },
       " x \"Y\""},
      {"AddStr name only a blank", false, [](TCmdOpt& o) { o.AddStr(" ", "Y"); }, " \"Y\""},
      {"AddStr backslash kept", false, [](TCmdOpt& o) { o.AddStr("", "ab\\"); },
       " \"ab\\\""},

      {"AddInt -1", false, [](TCmdOpt& o) { o.AddInt("a", -1); }, ""},
      {"AddInt 0", false, [](TCmdOpt& o) { o.AddInt("a", 0); }, " -a0"},
      {"AddInt -2", false, [](TCmdOpt& o) { o.AddInt("a", -2); }, " -a-2"},
      {"AddInt extremes", false, [](TCmdOpt& o) { o.AddInt("a", 127), o.AddInt("b", -128); },
       " -a127 -b-128"},
      {"AddInt separate unquoted", true, [](TCmdOpt& o) { o.AddInt("x", 1); }, " -x1"},
      {"AddInt no blank rule", false, [](TCmdOpt& o) { o.AddInt(" x", 1); }, " - x1"},
      {"AddInt empty name", false, [](TCmdOpt& o) { o.AddInt("", 5); }, " -5"},

      {"AddPath", false, [](TCmdOpt& o) { o.AddPath("", "/DATA/PACK.LZH"); },
       " \"/DATA/PACK.LZH\""},
      {"AddPath NoValue", false, [](TCmdOpt& o) { o.AddPath("", NoValue); }, ""},

      {"AddDir adds separator", false, [](TCmdOpt& o) { o.AddDir("", "/DATA"); },
       " \"/DATA/\""},
      {"AddDir keeps separator", false, [](TCmdOpt& o) { o.AddDir("", "/DATA/"); },
       " \"/DATA/\""},
      {"AddDir root", false, [](TCmdOpt& o) { o.AddDir("", "/"); }, " \"/\""},
      {"AddDir relative one char", false, [](TCmdOpt& o) { o.AddDir("", "a"); }, " \"a/\""},
      {"AddDir backslash is not ours", false, [](TCmdOpt& o) { o.AddDir("", "C:\\DATA\\"); },
       " \"C:\\DATA\\/\""},
      {"AddDir UTF-8 name", false, [](TCmdOpt& o) { o.AddDir("", "/表"); }, " \"/表/\""},
      {"AddDir empty", false, [](TCmdOpt& o) { o.AddDir("o", ""); }, ""},
      {"AddDir NoValue", false, [](TCmdOpt& o) { o.AddDir("o", NoValue); }, ""},
      {"AddDir switch", false, [](TCmdOpt& o) { o.AddDir("w", "/WORK"); }, " \"-w/WORK/\""},
      {"AddDir separate", true, [](TCmdOpt& o) { o.AddDir("o", "/OUT"); }, " -o \"/OUT/\""},

      {"AddFile", false, [](TCmdOpt& o) { o.AddFile("", "A.TXT"); }, " \"A.TXT\""},
      {"AddFiles empty list", false, [](TCmdOpt& o) { o.AddFiles("", {}); }, ""},
      {"AddFiles in order", false, [](TCmdOpt& o) { o.AddFiles("", {"A.TXT", "SUB/B.TXT"}); },
       " \"A.TXT\" \"SUB/B.TXT\""},
      {"AddFiles switch", false, [](TCmdOpt& o) { o.AddFiles("jx", {"*.BAK", "*.TMP"}); },
       " \"-jx*.BAK\" \"-jx*.TMP\""},
      {"AddFiles NoValue entry skipped", false,
       [](TCmdOpt& o) { o.AddFiles("", {"A", NoValue, ""}); }, " \"A\" \"\""},

      {"long name", false, [&](TCmdOpt& o) { o.AddDir(longName, longName); },
       " \"-" + longName + longName + "/\""},
  };
  // A new builder for each row, so every expectation starts from an empty CmdLine; SeparateValue
  // is set before the call because AddStr reads it while appending.
  for (const auto& c : cases) {
    TCmdOpt opt;
    opt.SeparateValue = c.separateValue;
    c.call(opt);
    EXPECT_EQ(opt.CmdLine, c.expected) << c.what;
  }
}

// The filter rewrites the names of file arguments only, never paths, strings or folders.
TEST(TCmdOptTest, FilterAppliesToFileArgumentsOnly) {
  // Only AddFile and AddFiles uppercase their names, and AddFiles rewrites the name but not its
  // switch ("-jxA"). AddPath, AddStr, AddDir and Add keep "a" lowercase.
  const OneCall cases[] = {
      {"AddFile", false, [](TCmdOpt& o) { o.AddFile("", "a.txt"); }, " \"A.TXT\""},
      {"AddFiles", false, [](TCmdOpt& o) { o.AddFiles("jx", {"a", "b"}); },
       " \"-jxA\" \"-jxB\""},
      {"AddPath", false, [](TCmdOpt& o) { o.AddPath("", "a.txt"); }, " \"a.txt\""},
      {"AddStr", false, [](TCmdOpt& o) { o.AddStr("jo", "a"); }, " \"-joa\""},
      {"AddDir", false, [](TCmdOpt& o) { o.AddDir("", "/a"); }, " \"/a/\""},
      {"Add", false, [](TCmdOpt& o) { o.Add("a"); }, " a"},
  };
  for (const auto& c : cases) {
    TCmdOpt opt;
    opt.FileNameFilter = Upper;
    c.call(opt);
    EXPECT_EQ(opt.CmdLine, c.expected) << c.what;
  }
}

// The code page is saved in SetUp and put back in TearDown, so a test that changes it leaves later
// tests unaffected even when one of its expectations fails.
class TCmdOptCodePageTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = mbcs::SystemCodePage(); }
  void TearDown() override { mbcs::SetSystemCodePage(saved_); }
  int saved_ = 0;
};

// In CP932 a trail byte is never a separator: 表 ends in 0x5C, and the folder still gets one;
// a real final separator after a double-byte character is recognised.
TEST_F(TCmdOptCodePageTest, FinalSeparatorIsFoundCharacterWise) {
  // With code page 932 active, mbcs::LastCharIs treats 0x95 as a lead byte, so the 0x5C after it
  // is part of one character and not a separator.
  mbcs::SetSystemCodePage(932);
  const std::string hyou = "\x95\x5C";  // 表 in CP932
  // A lone lead byte at the end still gets a slash added, and an ASCII folder that already ends in
  // a slash is kept as it is under this code page.
  const struct {
    std::string dir, expected;
  } cases[] = {
      {"/DATA/" + hyou, " \"/DATA/" + hyou + "/\""},
      {"/DATA/" + hyou + "/", " \"/DATA/" + hyou + "/\""},
      {hyou, " \"" + hyou + "/\""},
      {"\x95", " \"\x95/\""},  // a lone lead byte at the end
      {"/DATA/", " \"/DATA/\""},
  };
  for (const auto& c : cases) {
    TCmdOpt opt;
    opt.AddDir("", c.dir);
    EXPECT_EQ(opt.CmdLine, c.expected) << c.dir;
  }
}

// Each test gets a folder under the system temp folder, named after the process id and the test
// name, so parallel runs and separate tests never share a response file. It is removed before it
// is created, to clear leftovers, and removed again after the test.
class TCmdOptListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cmdopt_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TCmdOptListFileTest, WritesQuotedLinesAndAppendsTheAtArgument) {
  const std::string name = (dir_ / "LIST.TXT").string();
  struct Case {
    const char* what;
    TStrings list;
    TFileNameFilter filter;
    std::string content;
  };
  // An empty list still writes an empty file and still appends the "@" item. An empty entry
  // becomes a quoted empty line, and the Upper filter rewrites each entry before it is quoted.
  const Case cases[] = {
      {"worked example", {"A.TXT", "SUB/B.TXT"}, nullptr, "\"A.TXT\"\r\n\"SUB/B.TXT\"\r\n"},
      {"empty list, empty file", {}, nullptr, ""},
      {"filtered", {"a.txt", "b"}, Upper, "\"A.TXT\"\r\n\"B\"\r\n"},
      {"empty entry", {""}, nullptr, "\"\"\r\n"},
  };
  for (const auto& c : cases) {
    // A longer file of the same name must be replaced, not overwritten in place.
    std::ofstream(name, std::ios::binary) << std::string(500, 'x');
    // Text appended beforehand shows that the "@" item follows the existing CmdLine after exactly
    // one blank.
    TCmdOpt opt;
    opt.FileNameFilter = c.filter;
    opt.Add("-+");
    opt.AddListFile(c.list, name);
    EXPECT_EQ(ReadFile(name), c.content) << c.what;
    // The "@" sits inside the quotes because AddListFile passes "@" plus the name to AddPath,
    // which quotes the whole value.
    EXPECT_EQ(opt.CmdLine, " -+ \"@" + name + "\"") << c.what;
  }
}

// "A.TXT" quoted with CR LF is 1+5+1+2 = 9 bytes, and "SUB\B.TXT" is 1+9+1+2 = 13, which makes 22.
// The backslash is written as it is, with no escaping.
TEST_F(TCmdOptListFileTest, WorkedExampleIsTwentyTwoBytes) {
  const std::string name = (dir_ / "LIST.TXT").string();
  TCmdOpt opt;
  opt.AddListFile({"A.TXT", "SUB\\B.TXT"}, name);
  EXPECT_EQ(fs::file_size(name), 22u);
  EXPECT_EQ(ReadFile(name), "\"A.TXT\"\r\n\"SUB\\B.TXT\"\r\n");
  EXPECT_EQ(opt.CmdLine, " \"@" + name + "\"");
}

// A response file that cannot be made raises the stream error and adds nothing to CmdLine.
TEST_F(TCmdOptListFileTest, FailureRaisesAndLeavesCmdLineUnchanged) {
  // The names here cannot be created by open: a missing parent folder, a path naming a folder, an
  // empty name and NoValue. Each raises EFCreateError before AddPath runs, so CmdLine keeps " -+"
  // after all four calls.
  const TStrings list = {"A.TXT"};
  {
    TCmdOpt opt;
    opt.Add("-+");
    EXPECT_THROW(opt.AddListFile(list, (dir_ / "missing" / "LIST.TXT").string()),
                 platform::EFCreateError);
    EXPECT_THROW(opt.AddListFile(list, dir_.string()), platform::EFCreateError);
    EXPECT_THROW(opt.AddListFile(list, ""), platform::EFCreateError);
    EXPECT_THROW(opt.AddListFile(list, NoValue), platform::EFCreateError);
    EXPECT_EQ(opt.CmdLine, " -+");
  }
  {
    TCmdOpt opt;
    opt.Add("-+");
    // /dev/full opens, but every write to it fails with ENOSPC. WriteAll therefore returns false
    // and EWriteError is raised after the close, again leaving CmdLine untouched.
    EXPECT_THROW(opt.AddListFile(list, "/dev/full"), platform::EWriteError);
    EXPECT_EQ(opt.CmdLine, " -+");
  }
}

// A double quote would end its item early and let the rest of the name through as switches
// and names: every place a name or value enters a line refuses it, and a response file is
// not touched.
TEST_F(TCmdOptListFileTest, DoubleQuotesAreRefusedWhereverTheyWouldEnterALine) {
  // Were the quotes in this name accepted, the line would split it into an extra switch and extra
  // names.
  const std::string evil = "/d/evil.lzh\" -c1 \"important.doc\" \".lzh";
  const std::string list = (dir_ / "LIST.TXT").string();
  const struct {
    const char* what;
    bool separateValue;
    std::function<void(TCmdOpt&)> call;
  } cases[] = {
      {"AddStr", false, [&](TCmdOpt& o) { o.AddStr("jo", evil); }},
      {"AddStr separate", true, [&](TCmdOpt& o) { o.AddStr("f", evil); }},
      {"AddPath", false, [&](TCmdOpt& o) { o.AddPath("", evil); }},
      {"AddDir", false, [&](TCmdOpt& o) { o.AddDir("w", evil); }},
      {"AddFile", false, [&](TCmdOpt& o) { o.AddFile("", evil); }},
      {"AddFiles", false, [&](TCmdOpt& o) { o.AddFiles("jx", {evil}); }},
      {"AddListFile entry", false, [&](TCmdOpt& o) { o.AddListFile({"a.txt", evil}, list); }},
      {"AddListFile name", false, [&](TCmdOpt& o) { o.AddListFile({"a.txt"}, list + "\""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The list file is rewritten with "old" before each case, so any write by a refused call would
    // change its content.
    std::ofstream(list, std::ios::binary) << "old";
    TCmdOpt opt;
    opt.SeparateValue = c.separateValue;
    // The existing " -+" must survive the refusal, which shows that the check runs before anything
    // is appended.
    opt.Add("-+");
    try {
      c.call(opt);
      ADD_FAILURE() << "not refused: " << opt.CmdLine;
    } catch (const EArchiver& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with("」は名前に \" を含むため扱えません。"))
          << e.what();
    }
    EXPECT_EQ(opt.CmdLine, " -+");
    EXPECT_EQ(ReadFile(list), "old");
    // A refused list-file name is checked before open, so no file with the quote in its name may
    // appear.
    EXPECT_FALSE(fs::exists(list + "\""));
  }
  // Calls RefuseDoubleQuote directly and compares the whole message: the refused text inside
  // corner brackets, followed by a fixed suffix.
  try {
    RefuseDoubleQuote(evil);
    ADD_FAILURE() << "not refused";
  } catch (const EArchiver& e) {
    EXPECT_EQ(std::string(e.what()), "「" + evil + "」は名前に \" を含むため扱えません。");
  }
}

}  // namespace
}  // namespace archive
