// The text an archiver library leaves in its output buffer after an extraction, read back:
// the files it placed under another name, the items it refused, and its closing counts.
// The text is outside input (names come from the archive), so anything else is ignored.
#pragma once

#include <string>
#include <vector>

namespace shell {

struct TLibraryOutput {
  /// "renamed: FROM -> TO": a different file was in the way of FROM, so it went to TO.
  struct TRenamed {
    std::string From, To;
  };
  /// "refused: NAME (WHY)": the item NAME was not written, for the library's reason WHY.
  struct TRefused {
    std::string Name, Why;
  };
  std::vector<TRenamed> Renamed;
  std::vector<TRefused> Refused;
  /// True when the text ends its work with "N extracted, R renamed, S skipped, F failed"
  /// (a cut text may have lost it); then the counts below are those.
  bool HasCounts = false;
  unsigned long Extracted = 0, RenamedCount = 0, Skipped = 0, Failed = 0;
};

/// Reads the library's `text`: lines ending in LF, the last one possibly without.
TLibraryOutput ParseLibraryOutput(const std::string& text);

}  // namespace shell
