// Placing entries beneath a destination folder: links from several threads at once, hard
// links past the files remembered by name, and failures reported with their real cause.
#include "destination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::Destination;
using engine::Entry;
using engine::EntryKind;
using engine::Outcome;
using engine::Target;

class DestinationTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/destination_test.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static Target At(Destination& d, const std::string& name) {
    Target t;
    std::string why;
    EXPECT_TRUE(d.TargetOf(name, t, why)) << why;
    return t;
  }
  static Outcome PutFile(Destination& d, const std::string& name, const std::string& data) {
    const Target t = At(d, name);
    const Outcome begun = d.BeginFile(t);
    if (begun.kind != Outcome::Placed) return begun;
    EXPECT_TRUE(d.File().Write(data.data(), data.size(), 0));
    Entry e;
    e.item.name = name;
    e.item.size = data.size();
    e.item.mode = 0644;
    e.sizeKnown = true;
    return d.CommitFile(e, t);
  }
  static Outcome PutLink(Destination& d, const std::string& name, EntryKind kind,
                         const std::string& to) {
    Entry e;
    e.item.name = name;
    e.kind = kind;
    (kind == EntryKind::Symlink ? e.item.linkTarget : e.hardlinkTarget) = to;
    return kind == EntryKind::Symlink ? d.Symlink(e, At(d, name)) : d.Hardlink(e, At(d, name));
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(dir_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool SameFile(const std::string& a, const std::string& b) const {
    struct stat sa, sb;
    return stat((dir_ + "/" + a).c_str(), &sa) == 0 && stat((dir_ + "/" + b).c_str(), &sb) == 0 &&
           sa.st_ino == sb.st_ino;
  }

  std::string dir_;
};

// The folder code is used by several extractions at once (one per thread or process); the
// temporary names links are made under must never meet, or links are lost or cross.
TEST_F(DestinationTest, TwoThreadsPlacingLinksIntoOneFolderKeepEveryLinkItsOwn) {
  constexpr int kLinks = 1500;
  {
    Destination setup(dir_, true, false);
    std::string error;
    ASSERT_TRUE(setup.Open(error)) << error;
    ASSERT_EQ(PutFile(setup, "file.txt", "data\n").kind, Outcome::Placed);
  }
  auto place = [&](char who, int& failures) {
    Destination d(dir_, true, true);  // replacing goes through a temporary name
    std::string error;
    if (!d.Open(error)) return;
    ASSERT_EQ(PutFile(d, std::string("own-") + who, "x").kind, Outcome::Placed);
    for (int i = 0; i < kLinks; ++i) {
      const std::string n = std::to_string(i);
      failures += PutLink(d, who + n, EntryKind::Symlink, who + n + "-target").kind != Outcome::Placed;
      failures += PutLink(d, who + n + "-hard", EntryKind::Hardlink, std::string("own-") + who).kind !=
                  Outcome::Placed;
    }
  };
  int failuresA = 0, failuresB = 0;
  std::thread a(place, 'a', std::ref(failuresA));
  std::thread b(place, 'b', std::ref(failuresB));
  a.join();
  b.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
  for (const char who : {'a', 'b'}) {
    for (int i = 0; i < kLinks; ++i) {
      const std::string n = who + std::to_string(i);
      std::error_code ec;
      ASSERT_EQ(fs::read_symlink(dir_ + "/" + n, ec).string(), n + "-target") << n;
      ASSERT_TRUE(SameFile(n + "-hard", std::string("own-") + who)) << n;
    }
  }
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().find(".pukonpa"), std::string::npos) << e.path();
  }
}

// Hard links name their targets by member name, remembered for a bounded number of files;
// past it the target is found beneath the destination through the folder handles, and
// must be a regular file written by this extraction.
TEST_F(DestinationTest, HardLinksPastTheRememberedFilesAreCheckedOnDisk) {
  fs::create_directories(dir_ + "/old");
  std::ofstream(dir_ + "/old/mine.txt") << "the user's own\n";
  fs::create_symlink("old", dir_ + "/via");
  // Wait until the clock file times come from has passed the user's file (a few ms).
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/old/mine.txt").c_str(), &st), 0);
  for (timespec now{};;) {
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec ||
        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
      break;
    }
    std::this_thread::yield();
  }

  Destination d(dir_, true, false, 2);
  std::string error;
  ASSERT_TRUE(d.Open(error)) << error;
  for (const char* name : {"a/1.txt", "a/2.txt", "a/3.txt", "old/new.txt"}) {
    ASSERT_EQ(PutFile(d, name, name).kind, Outcome::Placed) << name;
  }
  struct Case {
    const char* link;
    const char* target;
    Outcome::Kind kind;
  };
  const Case cases[] = {
      {"l1", "a/1.txt", Outcome::Placed},        // remembered by name
      {"l3", "./a/3.txt", Outcome::Placed},      // past the bound: found on disk
      {"l4", "old/new.txt", Outcome::Placed},    // past the bound, beside a file of the user's
      {"lm", "old/mine.txt", Outcome::Refused},  // there before this extraction
      {"lv", "via/new.txt", Outcome::Refused},   // through a link to a folder
      {"ld", "a", Outcome::Refused},             // a folder
      {"lx", "a/none.txt", Outcome::Refused},    // never written
      {"ly", "b/none.txt", Outcome::Refused},    // its folder is not made for the asking
  };
  for (const Case& c : cases) {
    const Outcome o = PutLink(d, c.link, EntryKind::Hardlink, c.target);
    EXPECT_EQ(o.kind, c.kind) << c.link << " -> " << c.target << ": " << o.why;
    if (c.kind == Outcome::Placed) {
      EXPECT_EQ(Read(c.link), Read(c.target)) << c.link;
    }
  }
  EXPECT_TRUE(SameFile("l3", "a/3.txt"));
  EXPECT_FALSE(fs::exists(dir_ + "/b"));
}

// A failure says what failed: with no descriptor left the link fails as "too many open
// files", not as a bad descriptor handed on.
TEST_F(DestinationTest, HardLinkWithNoDescriptorLeftFailsWithItsCause) {
  Destination d(dir_, true, false);
  std::string error;
  ASSERT_TRUE(d.Open(error)) << error;
  ASSERT_EQ(PutFile(d, "f/a.txt", "a").kind, Outcome::Placed);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const Outcome o = PutLink(d, "f/b.txt", EntryKind::Hardlink, "f/a.txt");
  for (const int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(o.kind, Outcome::Failed);
  EXPECT_EQ(o.err, EMFILE);
}

}  // namespace
