#include "shell/libraryoutput.h"

#include <charconv>
#include <string_view>

namespace shell {

namespace {

bool TakePrefix(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// A decimal count (no sign, no blank) at the start of `s`.
bool TakeCount(std::string_view& s, unsigned long& value) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

// "N extracted, R renamed, S skipped, F failed" ("tested" for a test run).
void ReadCounts(std::string_view s, TLibraryOutput& out) {
  unsigned long n[4];
  if (!TakeCount(s, n[0]) || !(TakePrefix(s, " extracted, ") || TakePrefix(s, " tested, ")) ||
      !TakeCount(s, n[1]) || !TakePrefix(s, " renamed, ") || !TakeCount(s, n[2]) ||
      !TakePrefix(s, " skipped, ") || !TakeCount(s, n[3]) || s != " failed")
    return;
  out.HasCounts = true;
  out.Extracted = n[0];
  out.RenamedCount = n[1];
  out.Skipped = n[2];
  out.Failed = n[3];
}

// FROM and TO differ only by the free name's suffix, so they hold " -> " equally often: the
// separator is the middle one of its occurrences.
void ReadRenamed(std::string_view s, TLibraryOutput& out) {
  constexpr std::string_view arrow = " -> ";
  std::vector<std::size_t> at;
  for (std::size_t p = s.find(arrow); p != std::string_view::npos; p = s.find(arrow, p + 1))
    at.push_back(p);
  if (at.empty()) return;
  const std::size_t split = at[at.size() / 2];
  out.Renamed.push_back({std::string(s.substr(0, split)),
                         std::string(s.substr(split + arrow.size()))});
}

// The reasons the library gives, so that a name holding " (" splits at the right place;
// "*" stands for a name inside the reason.
bool KnownWhy(std::string_view why) {
  constexpr std::string_view fixed[] = {"the name leads out of the destination",
                                        "the name is empty", "a link or file stands in its path",
                                        "a device, FIFO or socket"};
  for (std::string_view f : fixed)
    if (why == f) return true;
  constexpr std::pair<std::string_view, std::string_view> framed[] = {
      {"the link to ", " leads out of the destination"},
      {"its target ", " was not extracted here"}};
  for (const auto& [head, tail] : framed)
    if (why.size() >= head.size() + tail.size() && why.starts_with(head) && why.ends_with(tail))
      return true;
  return false;
}

void ReadRefused(std::string_view s, TLibraryOutput& out) {
  if (!s.ends_with(")")) return;
  s.remove_suffix(1);
  std::size_t split = std::string_view::npos;
  for (std::size_t p = s.find(" ("); p != std::string_view::npos; p = s.find(" (", p + 1)) {
    split = p;  // without a known reason: the last " (" holds it
    if (KnownWhy(s.substr(p + 2))) break;
  }
  if (split == std::string_view::npos) return;
  out.Refused.push_back({std::string(s.substr(0, split)), std::string(s.substr(split + 2))});
}

}  // namespace

TLibraryOutput ParseLibraryOutput(const std::string& text) {
  TLibraryOutput out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (TakePrefix(line, "renamed: ")) {
      ReadRenamed(line, out);
    } else if (TakePrefix(line, "refused: ")) {
      ReadRefused(line, out);
    } else {
      ReadCounts(line, out);
    }
  }
  return out;
}

}  // namespace shell
