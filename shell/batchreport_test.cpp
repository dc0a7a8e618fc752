#include "shell/batchreport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "libraries/engine/engine.h"

namespace shell {
namespace {

// Each kind of damage has its own words; only real failures make the status non-zero.
TEST(BatchReport, LibraryCodesBecomeShortReasonsAndOnlyFailuresCount) {
  struct Case {
    int code;
    const char* output;
    const char* reason;  // nullptr: not a failure
  } cases[] = {
      {engine::kOk, "3 extracted, 0 renamed, 0 skipped, 0 failed\n", nullptr},
      {engine::kWarnSkipped, "", nullptr},
      {engine::kWarnRenamed, "", nullptr},
      {engine::kErrUnsafe, "", nullptr},
      {engine::kErrEncrypted, "", "暗号化されています"},
      {engine::kErrCrc, "", "CRC エラー"},
      {engine::kErrTruncated, "", "書庫が途中で切れています"},
      {engine::kErrFormat, "", "書庫が壊れています"},
      {engine::kErrOpen, "", "書庫ではありません"},
      {engine::kErrWrite, "cannot write a.txt: Permission denied\n", "書き込めません"},
      {engine::kErrWrite, "disk full while writing big.bin\n", "ディスクの空きが足りません"},
      {engine::kErrNotSupported, "", "対応していない圧縮方式です"},
      {0x9999, "", "解凍できませんでした (エラー 0x9999)"},
  };
  for (const Case& c : cases) {
    TBatchReport report;
    report.AddLibraryResult("/d/a.zip", "/d/", c.code, c.output);
    EXPECT_EQ(report.AnyFailed(), c.reason != nullptr) << c.code;
    if (c.reason) {
      EXPECT_EQ(report.ErrorText(), std::string("pukonpa: /d/a.zip: ") + c.reason + "\n");
    } else {
      EXPECT_EQ(report.ErrorText(), "") << c.code;
    }
  }
}

// Renamed and refused items are listed beside a failure, named within the archive's folder,
// and a long list is cut with the count of the rest, taken from the library's counts.
TEST(BatchReport, NotesNameTheItemsAndCountWhatTheyLeaveOut) {
  TBatchReport report;
  report.AddLibraryResult("/d/a.zip", "/d/", engine::kErrCrc,
                          "renamed: /d/sub/x.txt -> /d/sub/x (2).txt\n"
                          "broken: y.txt (CRC error)\n"
                          "refused: ../evil.txt (the name leads out of the destination)\n"
                          "1 extracted, 1 renamed, 0 skipped, 2 failed\n");
  EXPECT_TRUE(report.AnyFailed());
  EXPECT_EQ(report.ErrorText(),
            "pukonpa: /d/a.zip: CRC エラー\n"
            "pukonpa: /d/a.zip: 別名で展開しました: sub/x.txt → sub/x (2).txt\n"
            "pukonpa: /d/a.zip: 展開しませんでした: ../evil.txt (書庫の外を指す名前)\n");

  // 100,000 renamed files: the library's text holds a few of them, the counts the rest.
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "renamed: /d/f" + std::to_string(i) + " -> /d/f" + std::to_string(i) + " (2)\n";
  text += "...\n100000 extracted, 100000 renamed, 0 skipped, 0 failed\n";
  TBatchReport many;
  many.AddLibraryResult("/d/many.zip", "/d/", engine::kWarnRenamed, text);
  EXPECT_FALSE(many.AnyFailed());
  ASSERT_EQ(many.Lines().size(), TBatchReport::kNotesPerArchive + 1);
  EXPECT_EQ(many.Lines()[0].Text, "別名で展開しました: f0 → f0 (2)");
  EXPECT_EQ(many.Lines().back().Text,
            "ほか " + std::to_string(100000 - TBatchReport::kNotesPerArchive) + " 件");

  // Refusals alone: the failed count is theirs. Without counts (a cut text), what is seen.
  TBatchReport refused;
  text = "";
  for (int i = 0; i < 12; ++i)
    text += "refused: ../e" + std::to_string(i) + " (the name leads out of the destination)\n";
  refused.AddLibraryResult("/d/r.lzh", "/d/", engine::kErrUnsafe,
                           text + "0 extracted, 0 renamed, 0 skipped, 500 failed\n");
  EXPECT_FALSE(refused.AnyFailed());
  EXPECT_EQ(refused.Lines().back().Text,
            "ほか " + std::to_string(500 - TBatchReport::kNotesPerArchive) + " 件");
  TBatchReport cut;
  cut.AddLibraryResult("/d/r.lzh", "/d/", engine::kErrUnsafe, text);
  EXPECT_EQ(cut.Lines().back().Text,
            "ほか " + std::to_string(12 - TBatchReport::kNotesPerArchive) + " 件");
}

// Skipped arguments go to standard error only; the box holds at most kBoxLines lines, each of
// at most kBoxLineChars characters; control characters never reach either.
TEST(BatchReport, TheMessageBoxStaysSmallAndLinesStayLines) {
  TBatchReport report;
  report.AddSkipped("/d/notes.txt", "解凍するのは .lzh .zip .cab の書庫だけです");
  EXPECT_EQ(report.MessageText(), "");
  EXPECT_FALSE(report.AnyFailed());

  report.AddFailed("/d/new\nline.zip", "CRC エラー");
  EXPECT_EQ(report.ErrorText(),
            "pukonpa: /d/notes.txt: 解凍するのは .lzh .zip .cab の書庫だけです\n"
            "pukonpa: /d/new%0Aline.zip: CRC エラー\n");
  EXPECT_EQ(report.MessageText(), "/d/new%0Aline.zip: CRC エラー");

  const std::string deep = "/d/" + std::string(300, 'a') + "/深い.zip";
  TBatchReport longer;
  longer.AddFailed(deep, "書庫が壊れています");
  const std::string line = longer.MessageText();
  EXPECT_EQ(line.substr(0, 49), deep.substr(0, 49));
  EXPECT_EQ(line.substr(49, 3), "…");
  EXPECT_TRUE(line.ends_with("a/深い.zip: 書庫が壊れています")) << line;
  EXPECT_EQ(longer.ErrorText(), "pukonpa: " + deep + ": 書庫が壊れています\n");

  for (int i = 0; i < 100; ++i) report.AddFailed("/d/" + std::to_string(i) + ".zip", "CRC エラー");
  const std::string box = report.MessageText();
  EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), long(TBatchReport::kBoxLines));
  EXPECT_TRUE(box.ends_with("\nほか " + std::to_string(101 - TBatchReport::kBoxLines) + " 件"))
      << box;
}

}  // namespace
}  // namespace shell
