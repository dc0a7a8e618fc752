#include "selection.h"

#include "platform/mbcs.h"

namespace engine {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The whole character at `i`: a UTF-8 sequence, or one byte where the sequence is broken.
// Characters compare as byte strings, which orders UTF-8 by code point, so ranges work.
std::string_view CharAt(std::string_view s, std::size_t i) {
  return s.substr(i, mbcs::CharLength(s, i, mbcs::CP_UTF8));
}

// Matches the class that opens at p[at] ("[") against the character `c`; `next` is the index
// past its "]". `isClass` is false when no "]" closes it.
bool MatchClass(std::string_view p, std::size_t at, std::string_view c, std::size_t& next,
                bool& isClass) {
  std::size_t i = at + 1;
  const bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool matched = false;
  for (bool first = true; i < p.size() && (first || p[i] != ']'); first = false) {
    const std::string_view lo = CharAt(p, i);
    i += lo.size();
    std::string_view hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      hi = CharAt(p, i + 1);
      i += 1 + hi.size();
    }
    if (lo <= c && c <= hi) matched = true;
  }
  isClass = i < p.size();
  next = i + 1;
  return matched != negate;
}

std::string_view WithoutDotSlash(std::string_view s) {
  while (s.size() > 2 && s[0] == '.' && s[1] == '/') s.remove_prefix(2);
  return s;
}

std::string Normalize(const std::string& pattern) {
  std::string p = pattern;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  p = std::string(WithoutDotSlash(p));
  // The DOS habit: "*.*" is every name, also one without an extension.
  if (p == "*.*" || p.ends_with("/*.*")) p.resize(p.size() - 2);
  return p;
}

}  // namespace

bool WildcardMatch(std::string_view p, std::string_view n, bool classes) {
  // Greedy, with one backtrack point at the last "*": linear for the patterns people write.
  std::size_t pi = 0, ni = 0;
  std::size_t starP = npos, starN = 0;
  while (pi < p.size() || ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
      continue;
    }
    if (pi < p.size() && ni < n.size()) {
      const std::string_view c = CharAt(n, ni);
      if (p[pi] == '?') {
        ++pi;
        ni += c.size();
        continue;
      }
      if (classes && p[pi] == '[') {
        std::size_t next = 0;
        bool isClass = false;
        const bool ok = MatchClass(p, pi, c, next, isClass);
        if (isClass ? ok : c == "[") {
          pi = isClass ? next : pi + 1;
          ni += c.size();
          continue;
        }
      } else if (const std::string_view pc = CharAt(p, pi); pc == c) {
        pi += pc.size();
        ni += c.size();
        continue;
      }
    }
    if (starP == npos || starN >= n.size()) return false;
    pi = starP + 1;
    starN += CharAt(n, starN).size();
    ni = starN;
  }
  return true;
}

Selector::Selector(const Selection& selection)
    : patterns_(Prepared(selection.patterns)),
      excludes_(Prepared(selection.excludes)),
      classes_(selection.classes) {}

std::vector<Selector::Pattern> Selector::Prepared(const std::vector<std::string>& patterns) {
  std::vector<Pattern> out;
  out.reserve(patterns.size());
  for (const std::string& p : patterns) {
    Pattern& prepared = out.emplace_back();
    prepared.whole = Normalize(p);
    // A "]" never follows, so a class this opens stays as open as it was.
    prepared.folder = prepared.whole + "/*";
    prepared.hasSlash = prepared.whole.find('/') != std::string::npos;
  }
  return out;
}

bool Selector::AnyMatches(const std::vector<Pattern>& patterns, std::string_view name) const {
  const std::size_t lastSlash = name.rfind('/');
  for (const Pattern& p : patterns) {
    if (WildcardMatch(p.whole, name, classes_)) return true;
    if (lastSlash != std::string_view::npos && !p.hasSlash &&
        WildcardMatch(p.whole, name.substr(lastSlash + 1), classes_))
      return true;
    // A selected folder selects everything under it: the name is the folder, "/" and more.
    // One match of the whole name, not one per folder of it (a name of thousands of folders
    // would cost their number times its length).
    if (WildcardMatch(p.folder, name, classes_)) return true;
  }
  return false;
}

bool Selector::Selects(std::string_view name) const {
  if (patterns_.empty() && excludes_.empty()) return true;
  name = WithoutDotSlash(name);
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  return (patterns_.empty() || AnyMatches(patterns_, name)) && !AnyMatches(excludes_, name);
}

}  // namespace engine
