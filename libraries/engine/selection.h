// Which items a request takes: names or wildcards, exclusions, and the family's wildcard
// rules, in one model that every library hands the engine and that the engine alone matches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {

/// The items to take. A pattern selects an item when it matches the item's whole name, its
/// last component (a pattern without "/"), or a folder that holds it (so a folder's name
/// takes what is inside). Wildcards: "*" any run of characters ("/" too), "?" one
/// character; case counts. Before matching, "\" between folders reads as "/", a leading
/// "./" and a final "/" are dropped (from names too), and a last component "*.*" means any
/// name, with or without a dot.
struct Selection {
  /// Empty: every item.
  std::vector<std::string> patterns;
  /// Items these select are left out, whatever `patterns` say.
  std::vector<std::string> excludes;
  /// "[...]" is a character class ("[[]" a literal "["), as the ZIP family writes names;
  /// otherwise a bracket is an ordinary character.
  bool classes = false;
};

/// True when `pattern` matches the whole of `name`: "*" any run of characters (a "/" too),
/// "?" exactly one character (a whole UTF-8 sequence; a stray byte is one), anything else
/// itself; case counts. With `classes`, "[...]" is one character of a set ("a-z" ranges,
/// "!" or "^" first negates, a "]" first is a member, so "[[]" is a literal "["), and a "["
/// without a closing "]" is itself; without `classes` brackets are ordinary characters.
bool WildcardMatch(std::string_view pattern, std::string_view name, bool classes = false);

/// A Selection prepared once for matching many names.
class Selector {
 public:
  explicit Selector(const Selection& selection);
  /// True when `name` (as the archive spells it, "/" between folders) is taken.
  bool Selects(std::string_view name) const;

 private:
  // A pattern as given, and as it matches a name inside a folder it selects.
  struct Pattern {
    std::string whole;
    std::string folder;  // whole + "/*"
    bool hasSlash = false;
  };
  static std::vector<Pattern> Prepared(const std::vector<std::string>& patterns);
  bool AnyMatches(const std::vector<Pattern>& patterns, std::string_view name) const;

  std::vector<Pattern> patterns_;
  std::vector<Pattern> excludes_;
  bool classes_;
};

}  // namespace engine
