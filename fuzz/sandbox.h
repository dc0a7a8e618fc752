// A scratch folder for fuzz targets that need files: the input is written into it, the engine
// extracts beneath it, and afterwards it is checked that nothing got out and then emptied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace fuzz {

/// One scratch folder, in /dev/shm when it can be (a campaign writes thousands of archives a
/// second), else in $TMPDIR or /tmp; removed with the object.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /// The scratch folder itself.
  const std::string& Root() const { return root_; }
  /// The folder extraction goes into (made by whoever extracts, not here).
  std::string OutDir() const { return root_ + "/out"; }
  /// Writes `data` as the file `name` in the scratch folder and returns its path.
  std::string Write(const std::string& name, const std::uint8_t* data, std::size_t size);

  /// Aborts (so that the fuzzer keeps the input) when the scratch folder holds anything but
  /// the files written through Write and the out folder, or when a symbolic link beneath out
  /// resolves, through the links really on disk, to a place outside out.
  void CheckContained() const;
  /// Removes everything in the scratch folder.
  void Clear();

 private:
  std::string root_;
  std::set<std::string> written_;
};

}  // namespace fuzz
