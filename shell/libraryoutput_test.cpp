/*
 * Checks ParseLibraryOutput on the line kinds it reads. The first test runs a table of texts, each
 * parsed alone, and flattens the renamed and refused entries into bracketed strings, so one
 * comparison checks order, count and split point, including for names that themselves hold " -> "
 * or " (". The second test reads the closing counts and shows that a cut line, a sign, a
 * non-digit, an overflowing number or trailing text each leave HasCounts false.
 */
#include "shell/libraryoutput.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

// Each entry becomes "[From|To]" in list order; an empty list gives "", which is what a case
// without renamed lines expects.
std::string Renamed(const TLibraryOutput& out) {
  std::string s;
  for (const auto& r : out.Renamed) s += "[" + r.From + "|" + r.To + "]";
  return s;
}
std::string Refused(const TLibraryOutput& out) {
  std::string s;
  for (const auto& r : out.Refused) s += "[" + r.Name + "|" + r.Why + "]";
  return s;
}

// The lines our libraries write, and the names that would split them at the wrong place.
TEST(LibraryOutput, ReadsRenamedAndRefusedLinesWhateverTheNamesHold) {
  struct Case {
    const char* text;
    const char* renamed;
    const char* refused;
  } cases[] = {
      {"renamed: /d/readme.txt -> /d/readme (2).txt\n", "[/d/readme.txt|/d/readme (2).txt]", ""},
      {"renamed: /d/a -> b.txt -> /d/a -> b (2).txt\n", "[/d/a -> b.txt|/d/a -> b (2).txt]", ""},
      {"renamed: /d/x -> y -> z -> /d/x -> y -> z (3)", "[/d/x -> y -> z|/d/x -> y -> z (3)]", ""},
      {"refused: ../evil.txt (the name leads out of the destination)\n", "",
       "[../evil.txt|the name leads out of the destination]"},
      {"refused: up (1) (the link to .. (x) leads out of the destination)\n", "",
       "[up (1)|the link to .. (x) leads out of the destination]"},
      {"refused: dev (2) (a device, FIFO or socket)\n", "", "[dev (2)|a device, FIFO or socket]"},
      {"refused: a (b) (some new reason)\n", "", "[a (b)|some new reason]"},  // the last " ("
      // Not lines of these kinds: ignored.
      {"renamed: no arrow here\nrefused: no reason\nrefused: x (open\nbroken: a (b)\n", "", ""},
      {"", "", ""},
  };
  // Streaming c.text after each check names the case that failed.
  for (const Case& c : cases) {
    const TLibraryOutput out = ParseLibraryOutput(c.text);
    EXPECT_EQ(Renamed(out), c.renamed) << c.text;
    EXPECT_EQ(Refused(out), c.refused) << c.text;
  }
}

TEST(LibraryOutput, ReadsTheClosingCountsOnlyInTheirExactForm) {
  TLibraryOutput out = ParseLibraryOutput(
      "renamed: /d/a -> /d/a (2)\n12 extracted, 3 renamed, 4 skipped, 5 failed\n");
  // ASSERT, not EXPECT: the counts below mean nothing without HasCounts.
  ASSERT_TRUE(out.HasCounts);
  EXPECT_EQ(out.Extracted, 12u);
  EXPECT_EQ(out.RenamedCount, 3u);
  EXPECT_EQ(out.Skipped, 4u);
  EXPECT_EQ(out.Failed, 5u);
  // The count line's 3 renamed and the single parsed renamed line are independent: RenamedCount is
  // read from the text, never counted from the list.
  EXPECT_EQ(out.Renamed.size(), 1u);
  EXPECT_TRUE(ParseLibraryOutput("1 tested, 0 renamed, 0 skipped, 0 failed").HasCounts);
  for (const char* cut : {"12 extracted, 3 renamed, 4 skipped, 5 fai", "12 extracted, 3 renamed",
                          "-1 extracted, 0 renamed, 0 skipped, 0 failed",
                          "x extracted, 0 renamed, 0 skipped, 0 failed",
                          "99999999999999999999999 extracted, 0 renamed, 0 skipped, 0 failed",
                          "1 extracted, 0 renamed, 0 skipped, 0 failed and more"})
    EXPECT_FALSE(ParseLibraryOutput(cut).HasCounts) << cut;
}

}  // namespace
}  // namespace shell
