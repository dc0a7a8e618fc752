// Test support for the engine's tests: a scratch folder removed afterwards, whole-file reads
// and writes, paths in the source tree, and work done in a child process.
#pragma once

#include <functional>
#include <string>

namespace engine_test {

/// A fresh folder in /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The path of `rel` inside the folder.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// The whole contents of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

/// Writes `data` as the file `path`, replacing it.
void WriteFile(const std::string& path, const std::string& data);

/// The path of `rel` in the source tree: below $PUKONPA_SOURCE_DIR when it is set, else
/// below the tree the test was built from.
std::string SourcePath(const std::string& rel);

/// Runs `body` in a child process, which may change its limits, and returns the status it
/// exits with (-1 when a signal ended it, which is also told on standard error).
int InChild(const std::function<int()>& body);

}  // namespace engine_test
