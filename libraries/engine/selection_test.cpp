/*
 * Tests WildcardMatch on its own and Selector over a Selection, each through a table of pattern,
 * name and expected answer. Check builds a fresh Selection for every row of a Selection table and
 * compares Selector(s).Selects with the row's answer. The tables fix the rules: "*" crosses "/",
 * "?" is one whole character, patterns without "/" meet last components and folders, exclusions
 * win, and brackets count only when classes is set.
 */
#include "selection.h"

#include <gtest/gtest.h>

namespace {

using engine::Selection;
using engine::WildcardMatch;
using engine::Selector;
using Strings = std::vector<std::string>;

// An empty patterns list selects every item; excludes defaults to none, so most rows leave it out.
struct Case {
  Strings patterns;
  const char* name;
  bool selected;
  Strings excludes = {};
};

// The array reference gives N as the table's length; `classes` is set on every row alike, so one
// table can run under both settings.
template <std::size_t N>
void Check(const Case (&cases)[N], bool classes) {
  for (const Case& c : cases) {
    Selection s;
    s.patterns = c.patterns;
    s.excludes = c.excludes;
    s.classes = classes;
    // The message names only the first pattern and first exclusion, so a row with two patterns is
    // known by its first.
    EXPECT_EQ(Selector(s).Selects(c.name), c.selected)
        << (c.patterns.empty() ? "(all)" : c.patterns[0]) << " vs " << c.name
        << (c.excludes.empty() ? "" : " without " + c.excludes[0])
        << (classes ? " with classes" : "");
  }
}

// Without classes the whole name must match: "*" may cover "/" or nothing, "?" takes one character
// even when UTF-8 spends several bytes on it, case counts, and "[" is an ordinary character.
TEST(WildcardMatch, WholeNamesCharacterByCharacter) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},          {"*", "a/b", true},        {"a*c", "abbbc", true},
      {"a*c", "abcd", false},   {"a*b*c", "aXbYbZc", true}, {"abc", "ABC", false},
      {"?.txt", "表.txt", true}, {"??.txt", "表.txt", false}, {"*.*", "noext", false},
      {"", "", true},           {"", "a", false},           {"a?", "a", false},
      {"*示", "表示", true},     {"[a]", "[a]", true},       {"[a]", "a", false},
      {"?", "\xFF", true},     {"??", "\xE8\xA1", true},    // broken sequences: a byte each
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// With classes "[[]" is a literal "[", "!" and "^" both negate, a leading "]" is a member, an
// unclosed "[" stays literal, and ranges compare whole characters.
TEST(WildcardMatch, ClassesWhenAsked) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"[[]a].txt", "[a].txt", true}, {"[a-c]?", "b1", true},   {"[!a-c]?", "b1", false},
      {"[^a-c]?", "x1", true},        {"x[1", "x[1", true},     {"[]]", "]", true},
      {"[あ-う]", "い", true},         {"[あ-う]", "え", false}, {"*[0-9]", "file7", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name, true), c.match) << c.pattern << " vs " << c.name;
  }
}

// A pattern without "/" meets the last component, and any pattern meets each leading run of
// folders taken whole: "a?c" selects "a/c/d.txt" through "a/c", while "b" misses "a/b/c.txt"
// because "a/b" is not "b".
TEST(Selection, PatternsTakeNamesLastComponentsAndFolders) {
  const Case cases[] = {
      {{}, "any/thing", true},
      {{"*"}, "a/b", true},
      {{"*.txt"}, "sub/a.txt", true},          // "*" crosses folders
      {{"b.txt"}, "a/b.txt", true},            // no "/": the last component
      {{"x/b.txt"}, "a/b.txt", false},         // with "/": the whole name
      {{"sub/a.txt"}, "x/sub/a.txt", false},
      {{"a"}, "a/b/c.txt", true},              // a folder selects its contents
      {{"a\\b\\"}, "a/b/c.txt", true},         // "\" between folders, a final one dropped
      {{"sub/"}, "sub/a.txt", true},
      {{"b"}, "a/b/c.txt", false},
      {{"su"}, "sub/a.txt", false},
      {{"abc"}, "ABC", false},                 // case counts
      {{"?.txt"}, "表.txt", true},             // "?" is one whole character
      {{"??.txt"}, "表.txt", false},
      {{"nothing", "r?adme.*"}, "readme.txt", true},
      {{"sub"}, "sub/", true},                 // a folder's own entry
      {{"*b"}, "a/b/c.txt", true},             // a folder matched across folders
      {{"a?c"}, "a/c/d.txt", true},
      {{"*b"}, "a/bc/d.txt", false},
  };
  Check(cases, false);
}

// The same request selects the same items whatever else it holds: "*.*" and "./" mean one
// thing with or without exclusions, with or without classes.
TEST(Selection, StarDotStarAndDotSlashReadTheSameEverywhere) {
  // Selection reads "*.*" as every item though WildcardMatch needs a dot, while "*.x*" keeps its
  // plain reading; a leading "./" on either side is ignored.
  const Case cases[] = {
      {{"*.*"}, "noext", true},
      {{"*.*"}, "sub/noext", true},
      {{"sub/*.*"}, "sub/noext", true},
      {{"sub\\*.*"}, "other/noext", false},
      {{"*.*"}, "noext", true, {"nothing"}},
      {{"./a.txt"}, "a.txt", true},
      {{"./a.txt"}, "a.txt", true, {"nothing"}},
      {{"./sub/a.txt"}, "./sub/a.txt", true},
      {{"sub/a.txt"}, "./sub/a.txt", true},    // tar's "./" names
      {{"*.x*"}, "noext", false},
  };
  Check(cases, false);
  Check(cases, true);
}

// An exclusion that meets a name or one of its folders drops the item whatever the patterns say.
TEST(Selection, ExclusionsWinOverPatterns) {
  const Case cases[] = {
      {{}, "a.bak", false, {"*.bak"}},
      {{}, "sub/a.bak", false, {"*.bak"}},
      {{}, "sub/a.txt", false, {"sub"}},       // an excluded folder takes its contents along
      {{}, "sub/a.txt", true, {"a"}},
      {{"sub"}, "sub/secret.txt", false, {"sub/secret.txt"}},
      {{"sub"}, "sub/keep.txt", true, {"sub/secret.txt"}},
      {{"*.*"}, "./x.tmp", false, {"./*.tmp"}},
  };
  Check(cases, false);
}

// Each row runs with classes on and off; without them a bracket is a literal, so "dir/[a].txt"
// matches itself only then.
TEST(Selection, BracketClassesOnlyWhenTheFamilyUsesThem) {
  const struct {
    const char* pattern;
    const char* name;
    bool withClasses;
    bool without;
  } cases[] = {
      {"dir/[[]a].txt", "dir/[a].txt", true, false},
      {"dir/[a].txt", "dir/[a].txt", false, true},
      {"[a-c]?.txt", "b1.txt", true, false},
      {"[!a-c]?.txt", "b1.txt", false, false},
      {"[!a-c]?.txt", "x1.txt", true, false},
      {"x[1.txt", "x[1.txt", true, true},      // no closing bracket: a literal
      {"[ab]", "b/x.txt", true, false},        // a folder by its class
      {"x[", "x[/y.txt", true, true},          // a folder with a literal "[" at its end
      {"[あ-う].txt", "い.txt", true, false},   // ranges by character
  };
  for (const auto& c : cases) {
    for (bool classes : {true, false}) {
      Selection s;
      s.patterns = {c.pattern};
      s.classes = classes;
      EXPECT_EQ(Selector(s).Selects(c.name), classes ? c.withClasses : c.without)
          << c.pattern << " vs " << c.name << (classes ? " with classes" : "");
    }
  }
}

}  // namespace
