#include "libraries/frontends/copy_text.h"

#include <gtest/gtest.h>

#include <string>

namespace frontends {
namespace {

std::string Copied(void (*copy)(const std::string&, char*, std::size_t), const std::string& text,
                   std::size_t size) {
  std::string buf(size + 4, '#');  // bytes past `size` must stay untouched
  copy(text, buf.data(), size);
  EXPECT_EQ(buf.substr(size), "####");
  return buf.c_str();
}

// A report too long for the caller's buffer keeps its summing-up last line.
TEST(CopyReport, KeepsTheLastLineWhenTheReportIsCut) {
  const std::string last = "2 extracted, 2 renamed\n";
  const std::string report = "renamed: a -> a (2)\nrenamed: b -> b (2)\n" + last;
  struct Case {
    std::size_t size;
    std::string out;
  } cases[] = {
      {report.size() + 1, report},  // fits
      {report.size(), "renamed: a -> a (2)\n...\n2 extracted, 2 renamed\n"},
      {last.size() + 4 + 1, "...\n" + last},                 // room for the last line only
      {last.size() + 4, report.substr(0, last.size() + 3)},  // not even that: cut as any text
      {1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Copied(CopyReport, report, c.size), c.out) << c.size;
  // One line, or a last line without its LF, as any text; cut at a character boundary.
  EXPECT_EQ(Copied(CopyReport, "表示表示", 5), "表");
  EXPECT_EQ(Copied(CopyReport, "aaaa\nbbbb\ncc", 9), "...\ncc");
  EXPECT_EQ(Copied(CopyText, report, 5), "rena");
}

}  // namespace
}  // namespace frontends
