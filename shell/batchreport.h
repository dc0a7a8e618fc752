// What the batch tells the user at its end: each archive that failed, with a short reason,
// each argument it skipped, and the files a library placed under another name or refused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace shell {

/// The short Japanese reason for a library's failing result `code`, refined by its output
/// text (a full disk is told from other write failures).
std::string FailureReason(int code, const std::string& output);

/// True when a library's result `code` means the archive failed. Success, the warnings and
/// items refused as unsafe (with nothing else wrong) are not failures.
bool IsFailure(int code);

class TBatchReport {
 public:
  enum TKind {
    rkFailed,   ///< an archive that was not (wholly) extracted
    rkSkipped,  ///< an argument the batch does not extract (missing, a folder, another type)
    rkNote,     ///< a file placed under another name, or an item refused
  };
  struct TLine {
    TKind Kind;
    std::string Path;  ///< the archive or argument
    std::string Text;  ///< reason or note
  };
  /// Notes listed per archive; the rest are counted in one more line.
  static constexpr std::size_t kNotesPerArchive = 10;
  /// Lines of the message box; the rest are counted in one more line.
  static constexpr std::size_t kBoxLines = 30;
  /// Characters of a box line; a longer one loses its middle.
  static constexpr std::size_t kBoxLineChars = 100;

  void AddFailed(const std::string& path, const std::string& reason);
  void AddSkipped(const std::string& path, const std::string& reason);
  /// One library run on the archive `path` extracted into `dir`: a failure with its reason
  /// unless IsFailure(code) is false, then notes for the files renamed and items refused that
  /// `output` names (names within `dir` shown relative to it).
  void AddLibraryResult(const std::string& path, const std::string& dir, int code,
                        const std::string& output);

  const std::vector<TLine>& Lines() const { return lines_; }
  bool AnyFailed() const;
  /// Every line for standard error: "pukonpa: PATH: TEXT\n", control characters escaped.
  std::string ErrorText() const;
  /// The message box's text: failures and notes (not skipped arguments), at most kBoxLines
  /// of them; empty when there are none.
  std::string MessageText() const;

 private:
  std::vector<TLine> lines_;
};

}  // namespace shell
