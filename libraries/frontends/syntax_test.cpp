/*
 * Checks that ParseCommandLine turns each family's command lines into the request they mean, or
 * refuses them with a reason. Describe renders a ParsedCommand as one line of text: the action and
 * archive, then only what differs from the defaults. Each expectation is therefore a single string
 * comparison. Hand-written cases cover other callers' lines, malformed lines and names placed
 * after the archive. One test walks the shared driver_lines table, mapping each row's library and
 * entry to a Family through FamilyOf; tests that need response files write them into a temporary
 * folder and remove it afterwards.
 */
#include "libraries/frontends/syntax.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "tests/driver_lines.h"

namespace frontends {
namespace {

using Strings = std::vector<std::string>;

// A parsed command in the words of the shared table of driver lines: what is done, to which
// archive, then only what differs from the defaults.
std::string Describe(const ParsedCommand& cmd) {
  // A refused command is described by its reason alone, so a row expecting a refusal never depends
  // on the fields the parser left unset.
  if (!cmd.error.empty()) return "refused: " + cmd.error;
  // Indexed by the numeric value of cmd.action, so this list must keep the order in which Action
  // declares its values, and a new Action needs a word here too.
  static const char* const kActions[] = {"extract", "test",    "list",      "pack",
                                         "delete",  "makesfx", "adjustsfx", "notsupported"};
  // Indexed by the numeric value of pack.mode, so its order must follow the declaration order of
  // that enum.
  static const char* const kModes[] = {"add", "update", "freshen", "create"};
  const auto quoted = [](const std::string& s) { return " \"" + s + '"'; };
  std::string text = kActions[static_cast<int>(cmd.action)];
  // The mode word is written only for Pack; every other action shows none.
  if (cmd.action == Action::Pack)
    text += std::string(" ") + kModes[static_cast<int>(cmd.pack.mode)];
  // Every value is set off by a blank and double quotes, e.g. archive /d/a.lzh becomes extract
  // "/d/a.lzh".
  text += quoted(cmd.archive);
  if (!cmd.destDir.empty()) text += " dir" + quoted(cmd.destDir);
  // The word names or except appears once, followed by each pattern quoted in turn, so the order
  // the parser keeps is part of what is compared.
  if (!cmd.select.patterns.empty()) text += " names";
  for (const auto& name : cmd.select.patterns) text += quoted(name);
  if (!cmd.select.excludes.empty()) text += " except";
  for (const auto& name : cmd.select.excludes) text += quoted(name);
  if (cmd.select.classes) text += " classes";
  // Defaults print nothing: flat appears only when useFolders is false, overwrite only when it is
  // true.
  if (!cmd.useFolders) text += " flat";
  if (cmd.overwrite) text += " overwrite";
  // How to pack matters only to the commands that write.
  if (cmd.action == Action::Extract || cmd.action == Action::Test || cmd.action == Action::List)
    return text;
  // Reached for Pack, Delete, MakeSfx, AdjustSfx and NotSupported; each option appears only when
  // it differs from what these checks treat as its default.
  const engine::PackOptions& pack = cmd.pack;
  if (!pack.folderEntries) text += " nofolderentries";
  if (pack.recurse) text += " recurse";
  if (pack.keepLinks) text += " keeplinks";
  if (!pack.method.empty()) text += " method " + pack.method;
  // A negative level prints nothing, so level 0 (ZIP "-0") is still shown.
  if (pack.level >= 0) text += " level " + std::to_string(pack.level);
  if (pack.archiveTimeFromNewest) text += " newest";
  if (pack.stripSfx) text += " strip";
  if (!pack.workDir.empty()) text += " work" + quoted(pack.workDir);
  // The stub is listed only past the early return, e.g. the ARJ "s -gw1" case expects stub
  // sfx32gui.dat.
  if (!cmd.stub.empty()) text += " stub " + cmd.stub;
  return text;
}

// The syntax each library entry speaks.
Family FamilyOf(std::string_view library, std::string_view entry) {
  // Library and entry together pick the family: LMZIP32.DLL appears twice, and only the entry
  // (Unzip or Zip) tells unpacking from packing. Matching is exact and case-sensitive, so
  // tar32.dll must be written as here.
  const struct {
    std::string_view library, entry;
    Family family;
  } kEntries[] = {
      {"UNLHA32.DLL", "Unlha", Family::Lha}, {"UNARJ32J.DLL", "Unarj", Family::Arj},
      {"UNZIP32.DLL", "UnZip", Family::Zip}, {"LMZIP32.DLL", "Unzip", Family::Zip},
      {"ZIP32J.DLL", "Zip", Family::ZipPack}, {"LMZIP32.DLL", "Zip", Family::LmZipPack},
      {"CAB32.DLL", "Cab", Family::Cab},     {"tar32.dll", "Tar", Family::Tar},
      {"UNRAR32.DLL", "Unrar", Family::Rar},
  };
  for (const auto& e : kEntries)
    if (e.library == library && e.entry == entry) return e.family;
  // An unknown pair fails the current test without stopping it, and the Lha fallback lets the row
  // still be parsed and compared.
  ADD_FAILURE() << "no syntax for " << library << " " << entry;
  return Family::Lha;
}

// Lines the drivers do not build in this form (the drivers' own lines are in the shared
// table below): unquoted and dash-led names, commands and switch orders of other callers.
TEST(ParseCommandLine, OtherCallersLinesMeanWhatTheySay) {
  // Each meaning is a Describe string; e.g. the first LHA case expects -c1 as overwrite, -x0 as
  // flat, and the unquoted extra.txt as a third name.
  const struct {
    Family family;
    std::string line;
    std::string meaning;
  } cases[] = {
      {Family::Lha, R"(x -+ -c1 -x0  "/d/a b.lzh" "/d/out dir/" "a.txt" "sub/b c.txt" extra.txt)",
       R"(extract "/d/a b.lzh" dir "/d/out dir/" names "a.txt" "sub/b c.txt" "extra.txt" flat)"
       " overwrite"},
      {Family::Lha, R"(x -+ -x -c0  "/d/a.lzh" "-n.txt")", R"(extract "/d/a.lzh" names "-n.txt")"},
      {Family::Lha, R"(e -+  "/d/a.lzh" "/d/" )", R"(extract "/d/a.lzh" dir "/d/" flat)"},
      {Family::Lha, R"(t -+  "/d/a.lzh" )", R"(test "/d/a.lzh")"},
      {Family::Lha, R"(l "/d/a.lzh" "*.txt")", R"(list "/d/a.lzh" names "*.txt")"},
      // A negative value, and a blank after the last item.
      {Family::Lha, R"(x -+ -c2 -jyc-1 -gw-2  "/a.lzh" "/o/" -- -x0 )",
       R"(extract "/a.lzh" dir "/o/" names "-x0" overwrite)"},
      {Family::Zip, R"(-t "/d/a.zip")", R"(test "/d/a.zip" classes)"},
      {Family::Tar,
       "x -AH -I --display-dialog=0 -g --check-all-path=0 --use-directory=0 -B9 --overwrite  "
       R"(-f "/w/s.tbz" -o "/w/o/" )",
       R"(extract "/w/s.tbz" dir "/w/o/" flat overwrite)"},
      {Family::Tar, R"(x  -f "/w/s.tar" "a.txt")", R"(extract "/w/s.tar" names "a.txt")"},
      // A name where a folder may stand: only a final separator makes it the folder.
      {Family::Cab, R"(-a  "/d/new.cab" "a.txt" )", R"(pack add "/d/new.cab" names "a.txt")"},
      {Family::Lha, R"(a -+  "/d/a.lzh" "/s/" "a" )", R"(pack add "/d/a.lzh" dir "/s/" names "a")"},
      {Family::Lha, R"(u -+ -r1 -x0 "-w/tmp/"  "/d/a.lzh" "/s/" "a" )",
       R"(pack update "/d/a.lzh" dir "/s/" names "a" flat recurse work "/tmp/")"},
      {Family::ZipPack, R"( -S -0  "/d/a.zip" "/s/" "a" )",
       R"(pack add "/d/a.zip" dir "/s/" names "a" level 0)"},
      {Family::ZipPack, R"( -o  "/d/a.zip" "a" )", R"(pack add "/d/a.zip" names "a" newest)"},
      {Family::ZipPack, R"( -J  "/d/a.zip" "a" )", R"(pack add "/d/a.zip" names "a" strip)"},
      {Family::Tar, R"(c -B --use-directory=0  -f "/w/n.tbz" "a" )",
       R"(pack create "/w/n.tbz" names "a" flat recurse keeplinks method bzip2)"},
      {Family::Arj, R"(s -+ -gw1  "/d/a.arj" "/o/" )",
       R"(makesfx "/d/a.arj" dir "/o/" stub sfx32gui.dat)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Describe(ParseCommandLine(c.family, c.line)), c.meaning) << c.line;
}

// Every line the drivers build (the table the driver tests check them against) means what
// the call asked for.
TEST(ParseCommandLine, DriverLinesMeanWhatTheDriversAsk) {
  // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array rather
  // than a string literal.
  char folder[] = "/tmp/pukonpa_linesXXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  for (const driver_lines::Row& row : driver_lines::Rows()) {
    SCOPED_TRACE(row.what);
    // The row's response file lives under the folder; it is written only when the row carries list
    // contents, and removed once the row is checked.
    const std::string list = driver_lines::ListFile(row, folder);
    if (!row.list.empty()) std::ofstream(list, std::ios::binary) << row.list;
    // WithTemp puts the folder into both the line and the expected meaning, so an @-path in the
    // row names the file just written.
    const ParsedCommand cmd = ParseCommandLine(FamilyOf(row.library, row.entry),
                                               driver_lines::WithTemp(row.line, folder));
    const std::string meaning = driver_lines::WithTemp(row.meaning, folder);
    // A refused row is matched by substring: the text after "refused: " (nine characters) need
    // only occur somewhere in the parser's reason.
    if (meaning.starts_with("refused: "))
      EXPECT_NE(cmd.error.find(meaning.substr(9)), std::string::npos) << cmd.error;
    else
      EXPECT_EQ(Describe(cmd), meaning) << row.line;
    if (!row.list.empty()) std::filesystem::remove(list);
  }
  std::filesystem::remove_all(folder);
}

TEST(ParseCommandLine, MalformedLinesAreRefusedWithAReason) {
  const struct {
    Family family;
    std::string line;
    std::string reason;
  } cases[] = {
      {Family::Lha, "", "empty"},
      {Family::Lha, "   ", "empty"},
      {Family::Lha, R"(x -+ "/a.lzh)", "unbalanced"},
      {Family::Lha, R"(x -+  )", "no archive"},
      {Family::Lha, R"(x -+ "" "/d/")", "empty archive"},
      {Family::Lha, R"(q "/a.lzh")", "unknown command"},
      {Family::Lha, R"(x -b1 "/a.lzh")", "unknown switch"},
      {Family::Lha, R"(x -x1z "/a.lzh")", "unknown switch"},
      {Family::Arj, R"(xx "/a.arj")", "unknown command"},
      {Family::Zip, R"(x "/a.zip")", "unknown command"},
      {Family::Zip, R"("-x" "/a.zip")", "command must come first"},
      {Family::Zip, R"(-x -o --i)", "no archive"},
      {Family::Zip, R"(-x -k "/a.zip")", "unknown switch"},
      {Family::Cab, R"(-z "/a.cab")", "unknown command"},
      {Family::Tar, R"(x -o "/d/")", "no archive"},
      {Family::Tar, R"(x -f)", "needs a name"},
      {Family::Tar, R"(x --use-directory=yes -f "/a.tar")", "bad value"},
      {Family::Tar, R"(x -q -f "/a.tar")", "unknown switch"},
      {Family::Tar, R"(X -f "/a.tar")", "unknown command"},
      {Family::Rar, R"(-x -k "/a.rar")", "unknown switch"},
      {Family::Rar, R"(-x "/a.rar" "/d/" "@/no/such/list.txt")", "response file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ParsedCommand cmd = ParseCommandLine(c.family, c.line);
    // Each case names only a word the reason must contain, e.g. an unclosed quote must mention
    // unbalanced, so fuller wording does not break the test.
    EXPECT_NE(cmd.error.find(c.reason), std::string::npos) << cmd.error;
  }
}

// Switches come before the archive's name; every item after it is a name. A member that
// reads as a switch, or a line whose archive name carried quotes of its own (the drivers
// refuse those, but a line may come from elsewhere), never changes what the command does.
TEST(ParseCommandLine, ItemsAfterTheArchiveAreNamesNeverSwitches) {
  // Every case must parse as an Extract with all defaults intact, its switch-like items after the
  // archive kept verbatim and in order. In the last Tar case the first -o after the archive still
  // sets the folder, and everything after it is a name.
  const struct {
    Family family;
    std::string line;
    std::string archive;
    std::string destDir;
    Strings patterns;
  } cases[] = {
      {Family::Lha, R"(x -+ -n1 -x1  "/d/evil.lzh" -c1 "readme.txt" ".lzh" "/d/" )",
       "/d/evil.lzh", "", {"-c1", "readme.txt", ".lzh", "/d/"}},
      {Family::Lha, R"(x -+  "/d/a.lzh" "/d/" "-c1" "-x0" )", "/d/a.lzh", "/d/", {"-c1", "-x0"}},
      {Family::Arj, R"(x -+  "/d/a.arj" -c1 "a" )", "/d/a.arj", "", {"-c1", "a"}},
      {Family::Zip, R"(-x --i  "/d/evil.zip" -o "readme.txt" ".zip" "/d/" )", "/d/evil.zip", "",
       {"-o", "readme.txt", ".zip", "/d/"}},
      {Family::Cab, R"(-x -i  "/d/evil.cab" "/d/" -o -j "a" )", "/d/evil.cab", "/d/",
       {"-o", "-j", "a"}},
      {Family::Tar, R"(x  -f "/d/evil.tar" --overwrite "readme.txt" ".tar" -o "/d/" )",
       "/d/evil.tar", "", {"--overwrite", "readme.txt", ".tar", "-o", "/d/"}},
      {Family::Tar, R"(x  -f "/d/a.tar" -o "/d/" --overwrite -o "/x/" )", "/d/a.tar", "/d/",
       {"--overwrite", "-o", "/x/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedCommand cmd = ParseCommandLine(c.family, c.line);
    // ASSERT_EQ leaves the whole test, so one refused case also skips the cases after it and the
    // packing check below.
    ASSERT_EQ(cmd.error, "");
    EXPECT_EQ(cmd.action, Action::Extract);
    EXPECT_EQ(cmd.archive, c.archive);
    EXPECT_EQ(cmd.destDir, c.destDir);
    EXPECT_EQ(cmd.select.patterns, c.patterns);
    // Unchanged defaults show that items such as -c1, --overwrite or -o after the archive did not
    // act as switches.
    EXPECT_FALSE(cmd.overwrite);
    EXPECT_TRUE(cmd.useFolders);
  }
  // Packing: "-d" after the archive is a name to pack, not a request to delete.
  const ParsedCommand pack = ParseCommandLine(Family::ZipPack, R"( -D  "/d/a.zip" "/s/" -d "x" )");
  ASSERT_EQ(pack.error, "");
  EXPECT_EQ(pack.action, Action::Pack);
  EXPECT_EQ(pack.select.patterns, (Strings{"-d", "x"}));
}

TEST(ParseCommandLine, ResponseFileListsTheMembers) {
  // The process id in the folder's name keeps concurrent runs of the test from sharing files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("pukonpa_syntax_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The blank in the file's name checks that a quoted "@..." item keeps its path whole.
  std::string list = (dir / "list file.txt").string();
  // As the builder writes it (CR LF), plus a bare LF line and a name with blanks.
  std::ofstream(list, std::ios::binary) << "\"A.TXT\"\r\n\"sub/B C.TXT\"\r\nbare.txt\n\n";
  for (Family family : {Family::Lha, Family::Zip, Family::Cab, Family::Rar}) {
    // LHA needs its command word plus "-+"; the other three families take "-x".
    std::string command = family == Family::Lha ? "x -+" : "-x";
    ParsedCommand cmd =
        ParseCommandLine(family, command + "  \"/a.arc\" \"/d/\" \"@" + list + "\" more.txt");
    ASSERT_EQ(cmd.error, "");
    // Quotes are stripped, CR LF and bare LF both end a line, the empty last line gives no name,
    // and more.txt after the @ item follows the file's names.
    EXPECT_EQ(cmd.select.patterns, (Strings{"A.TXT", "sub/B C.TXT", "bare.txt", "more.txt"}));
    EXPECT_EQ(cmd.destDir, "/d/");
  }
  ParsedCommand tar =
      ParseCommandLine(Family::Tar, "x  -f \"/a.tar\" -o \"/d/\" \"@" + list + "\" ");
  ASSERT_EQ(tar.error, "");
  EXPECT_EQ(tar.select.patterns, (Strings{"A.TXT", "sub/B C.TXT", "bare.txt"}));
  std::filesystem::remove_all(dir);
}

TEST(ParseCommandLine, MalformedPackingLinesAreRefused) {
  const struct {
    Family family;
    std::string line;
    std::string reason;
  } cases[] = {
      {Family::ZipPack, R"( -D -x  "/a.zip" "a")", "unknown switch"},
      {Family::ZipPack, R"( -D  "/a.zip" "[ab].txt")", "character classes"},
      {Family::ZipPack, "-A ", "no archive name"},
      {Family::ZipPack, R"( -D )", "no archive"},
      {Family::Tar, R"(c -zq  -f "/a.tgz" "a")", "unknown switch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The line is parsed again only to print its error, since the streamed message is evaluated
    // only when the check fails.
    EXPECT_NE(ParseCommandLine(c.family, c.line).error.find(c.reason), std::string::npos)
        << ParseCommandLine(c.family, c.line).error;
  }
}

}  // namespace
}  // namespace frontends
