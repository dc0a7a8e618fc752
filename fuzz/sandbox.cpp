/*
 * Gives fuzz targets a private scratch folder made by mkdtemp, preferring /dev/shm. Write records
 * each file name it creates, and CheckContained allows only those names and "out" at the top. It
 * then walks "out" without recursion and resolves every symbolic link against the links on disk,
 * aborting when one leads outside. Clear removes everything below the root, giving folders back
 * owner permissions and retrying when the first pass leaves entries. The destructor clears the
 * folder and then removes the root.
 */
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <vector>

namespace fuzz {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz sandbox: %s\n", what.c_str());
  std::abort();
}

// Splits at '/' and drops empty parts, so "a//b/" gives {"a", "b"} and a leading slash is lost;
// ResolvesInside therefore tests for an absolute target before splitting.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) out.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string Join(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& p : parts) path += "/" + p;
  return path;
}

// Follows the link at `folder`/`name` below `root` the way the kernel would, through every
// link on disk; the part of a path that does not exist is taken as written. False when it
// climbs above `root` or is absolute.
bool ResolvesInside(const std::string& root, std::vector<std::string> folder,
                    const std::string& name) {
  std::deque<std::string> rest{name};
  std::vector<std::string>& at = folder;
  // `at` is the folder reached so far, below root; `rest` holds the parts still to walk, and a
  // link's target parts go in front of them.
  for (int hops = 0; !rest.empty();) {
    const std::string part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    char target[PATH_MAX];
    const ssize_t n = readlink(Join(root, at).c_str(), target, sizeof target - 1);
    if (n < 0) continue;  // not a link, or not there
    if (++hops > 40) return true;  // a loop leads nowhere
    // The link's own name comes off so that its target resolves from the link's folder: with
    // folder {a} and a link "l" to "../../x", `at` becomes {a}, then {}, and the second ".."
    // returns false.
    at.pop_back();
    if (n == 0 || target[0] == '/') return false;
    const std::vector<std::string> parts = Components(std::string_view(target, static_cast<std::size_t>(n)));
    rest.insert(rest.begin(), parts.begin(), parts.end());
  }
  return true;
}

// Folder by folder without recursion: an archive may nest folders thousands deep.
void CheckLinks(const std::string& root) {
  // The empty path stands for `root` itself.
  std::vector<std::vector<std::string>> pending{{}};
  while (!pending.empty()) {
    const std::vector<std::string> folder = std::move(pending.back());
    pending.pop_back();
    const std::string path = Join(root, folder);
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) continue;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // lstat rather than stat, so a link to a folder is checked as a link and never descended
      // into.
      if (lstat((path + "/" + name).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(folder);
        pending.back().push_back(name);
      }
      if (S_ISLNK(st.st_mode) && !ResolvesInside(root, folder, name)) {
        closedir(dir);
        Fail("the link " + path + "/" + name + " leads out of the destination");
      }
    }
    closedir(dir);
  }
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW* ftw) {
  // Level 0 is the root, which stays; FTW_DEPTH hands over a folder's contents before the folder,
  // so it is empty by the time it is removed.
  if (ftw->level > 0) remove(path);
  return 0;
}

int OpenUp(const char* path, const struct stat* st, int flag, struct FTW*) {
  // Keeps the other mode bits and adds owner read, write and search, so the next walk can enter
  // and empty the folder.
  if (flag == FTW_D || flag == FTW_DNR) chmod(path, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

bool Empty(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  int entries = 0;
  while (readdir(dir) != nullptr) ++entries;
  closedir(dir);
  // Only "." and ".." means empty; a folder that cannot be opened counts as not empty, so Clear
  // fails.
  return entries == 2;
}

}  // namespace

Sandbox::Sandbox() {
  std::string base = "/dev/shm";
  if (access(base.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  // mkdtemp fills in the X's in place, so `pattern` then holds the created folder's path.
  std::string pattern = base + "/pukonpa-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder in " + base);
  root_ = pattern;
}

Sandbox::~Sandbox() {
  Clear();
  rmdir(root_.c_str());
}

std::string Sandbox::Write(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = root_ + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  // Nothing is written when size is 0, so `data` may be null then.
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    Fail("cannot write " + path);
  }
  written_.insert(name);
  return path;
}

void Sandbox::CheckContained() const {
  DIR* dir = opendir(root_.c_str());
  if (dir == nullptr) Fail("the scratch folder " + root_ + " is gone");
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "out" || written_.count(name) > 0) continue;
    closedir(dir);
    Fail("extraction left " + root_ + "/" + name + " outside its destination");
  }
  closedir(dir);
  CheckLinks(OutDir());
}

void Sandbox::Clear() {
  nftw(root_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  if (!Empty(root_)) {  // folders extracted without write or search permission
    nftw(root_.c_str(), OpenUp, 16, FTW_PHYS);
    nftw(root_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  if (!Empty(root_)) Fail("cannot empty the scratch folder " + root_);
  written_.clear();
}

}  // namespace fuzz
