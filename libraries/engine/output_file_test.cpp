#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_file_pool.h"

namespace {

namespace fs = std::filesystem;
using engine::OutputFile;
using engine::Placement;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class OutputFileTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/output_file_test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    dirfd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  }
  void TearDown() override {
    for (const std::string& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    close(dirfd_);
    fs::remove_all(dir_);
  }
  // Mounts `source` (a tmpfs when empty, else bound) on the new folder `name`; false when
  // that cannot be done here.
  bool Mount(const std::string& name, const std::string& source) {
    const std::string at = dir_ + "/" + name;
    fs::create_directories(at);
    const int r = source.empty()
                      ? mount("tmpfs", at.c_str(), "tmpfs", 0, "size=32m")
                      : mount((dir_ + "/" + source).c_str(), at.c_str(), nullptr, MS_BIND, nullptr);
    if (r != 0) return false;
    mounts_.push_back(at);
    return true;
  }
  std::vector<std::string> mounts_;
  // Writes `data` in two pieces (the second through a hole-free offset) and commits it.
  Placement Put(OutputFile& out, const std::string& name, const std::string& data, bool overwrite,
                std::string& placed) {
    EXPECT_TRUE(out.Create(dirfd_));
    const std::size_t half = data.size() / 2;
    EXPECT_TRUE(out.Write(data.data(), half, 0));
    EXPECT_TRUE(out.Write(data.data() + half, data.size() - half, half));
    const std::int64_t mtime = 1704164645;
    EXPECT_TRUE(out.Finish(data.size(), 0640, &mtime));
    return out.Commit(name, overwrite, placed);
  }
  // Places files where linking by descriptor is refused, as kernels before 6.10 refuse it
  // to processes without CAP_DAC_READ_SEARCH (a filter answers ENOENT, as they do): 0 when
  // they all landed.
  int PutsWithoutLinkPrivilege() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return 2;
    }
    OutputFile out(GetParam());
    std::string placed;
    for (const char* name : {"a.txt", "a.txt", "b.txt"}) {
      const char* data = name[0] == 'a' ? "first" : "other";
      if (Put(out, name, data, false, placed) == Placement::Failed) return 4;
    }
    const bool landed = Read(dir_ + "/a.txt") == "first" && Read(dir_ + "/b.txt") == "other" &&
                        Names(dir_) == std::vector<std::string>{"a.txt", "b.txt"};
    return landed ? 0 : 5;
  }
  std::string dir_;
  int dirfd_ = -1;
};

TEST_P(OutputFileTest, PlacesWithoutEverReplacingUnlessAsked) {
  OutputFile out(GetParam());
  std::string placed;
  EXPECT_EQ(Put(out, "a.txt", "first", false, placed), Placement::New);
  EXPECT_EQ(placed, "a.txt");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtime, 1704164645);

  EXPECT_EQ(Put(out, "a.txt", "first", false, placed), Placement::Identical);
  EXPECT_EQ(Put(out, "a.txt", "second", false, placed), Placement::Renamed);
  EXPECT_EQ(placed, "a (2).txt");
  EXPECT_EQ(Put(out, "a.txt", "third", false, placed), Placement::Renamed);
  EXPECT_EQ(placed, "a (3).txt");
  EXPECT_EQ(Put(out, "a.txt", "replaced", true, placed), Placement::Replaced);
  EXPECT_EQ(Read(dir_ + "/a.txt"), "replaced");
  EXPECT_EQ(Read(dir_ + "/a (2).txt"), "second");

  // An abandoned file leaves nothing, named temporary or not.
  ASSERT_TRUE(out.Create(dirfd_));
  ASSERT_TRUE(out.Write("partial", 7, 0));
  out.Discard();
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a (2).txt", "a (3).txt", "a.txt"}));
}

TEST_P(OutputFileTest, LargeAndSparseWritesLandAtTheirOffsets) {
  OutputFile out(GetParam());
  ASSERT_TRUE(out.Create(dirfd_));
  const std::string big(3 << 20, 'x');
  ASSERT_TRUE(out.Write("head", 4, 0));
  ASSERT_TRUE(out.Write(big.data(), big.size(), 4));
  ASSERT_TRUE(out.Write("tail", 4, 5 << 20));  // a hole before it
  ASSERT_TRUE(out.Finish(6 << 20, 0644, nullptr));  // and one after it
  std::string placed;
  ASSERT_EQ(out.Commit("s.bin", false, placed), Placement::New);
  const std::string got = Read(dir_ + "/s.bin");
  ASSERT_EQ(got.size(), 6u << 20);
  EXPECT_EQ(got.substr(0, 4), "head");
  EXPECT_TRUE(got.substr(4, big.size()) == big);
  EXPECT_EQ(got.substr(5 << 20, 4), "tail");
  EXPECT_EQ(got[(5 << 20) - 1], '\0');
}

// Blocks at, below and above the size that bypasses the buffer, in every order, land where
// they belong: the buffered and the direct path must agree on where the file ends.
TEST_P(OutputFileTest, BlocksOfEverySizeLandInOrder) {
  const std::size_t sizes[] = {1, 100, 16383, 16384, 16385, 7, 65536, 300000, 3, 1 << 20, 40000};
  std::string data;
  for (std::size_t i = 0; data.size() < (3u << 20); ++i) {
    data.push_back(static_cast<char>('a' + (i * 7 + i / 251) % 26));
  }
  OutputFile out(GetParam());
  ASSERT_TRUE(out.Create(dirfd_));
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < data.size(); ++i) {
    const std::size_t n = std::min(sizes[i % std::size(sizes)], data.size() - pos);
    ASSERT_TRUE(out.Write(data.data() + pos, n, pos));
    pos += n;
  }
  ASSERT_TRUE(out.Finish(data.size(), 0644, nullptr));
  std::string placed;
  ASSERT_EQ(out.Commit("blocks.bin", false, placed), Placement::New);
  EXPECT_TRUE(Read(dir_ + "/blocks.bin") == data);
}

// A folder on another mount inside the destination (a file system mounted there, or a bind
// mount of the same one) takes neither a rename nor a link from the destination's top folder:
// the file gets there whole all the same, with its size, permissions and time, under every
// way of placing it, and no temporary file stays on either side.
TEST_P(OutputFileTest, MovesIntoAFolderOnAnotherMount) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  fs::create_directories(dir_ + "/shared");
  if (!Mount("tmpfs", "") || !Mount("bound", "shared")) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i * 7 % 23);
  struct Case {
    const char* name;
    bool overwrite;
    Placement placement;
    const char* placed;
  } cases[] = {{"a.bin", false, Placement::New, "a.bin"},
               {"a.bin", false, Placement::Identical, "a.bin"},
               {"b.bin", false, Placement::Renamed, "b (2).bin"},
               {"c.bin", true, Placement::Replaced, "c.bin"}};
  for (const char* folder : {"tmpfs", "bound"}) {
    SCOPED_TRACE(folder);
    const std::string there = dir_ + "/" + folder;
    std::ofstream(there + "/b.bin") << "other";
    std::ofstream(there + "/c.bin") << "old";
    const int fd = open(there.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      OutputFile out(GetParam(), 64 << 10);
      ASSERT_TRUE(out.Create(dirfd_));
      ASSERT_TRUE(out.Write(data.data(), data.size(), 0));
      ASSERT_TRUE(out.Write("tail", 4, data.size() - 4));  // still in the buffer
      ASSERT_TRUE(out.MoveTo(fd)) << std::strerror(out.Errno());
      const std::int64_t mtime = 1704164645;
      ASSERT_TRUE(out.Finish(data.size() + 4096, 0640, &mtime));  // a hole at the end
      std::string placed;
      EXPECT_EQ(out.Commit(c.name, c.overwrite, placed), c.placement) << std::strerror(out.Errno());
      EXPECT_EQ(placed, c.placed);
      const std::string got = Read(there + "/" + c.placed);
      EXPECT_TRUE(got == data.substr(0, data.size() - 4) + "tail" + std::string(4096, '\0'));
      struct stat st;
      ASSERT_EQ(stat((there + "/" + c.placed).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      EXPECT_EQ(st.st_mtime, 1704164645);
    }
    close(fd);
    EXPECT_EQ(Names(there), (std::vector<std::string>{"a.bin", "b (2).bin", "b.bin", "c.bin"}));
  }
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"bound", "shared", "tmpfs"}));
}

// Files made ahead in the top folder land in the folder they are committed to, one on another
// mount included (by a copy there), with their data, permissions and time, numbered beside an
// existing name, and leave nothing else behind.
TEST_P(OutputFileTest, FilesMadeAheadLandInAnyFolder) {
  std::vector<std::string> folders = {"sub"};
  fs::create_directories(dir_ + "/sub");
  if (geteuid() == 0 && Mount("tmpfs", "")) folders.push_back("tmpfs");
  engine::TempFilePool pool(dirfd_);
  OutputFile out(GetParam());
  out.SetPool(&pool);
  const std::int64_t mtime = 1704164645;
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string there = dir_ + "/" + folder;
    const int fd = open(there.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (const char* data : {"first", "second"}) {
      ASSERT_TRUE(out.Create(fd, 0640));
      ASSERT_TRUE(out.Write(data, std::strlen(data), 0));
      ASSERT_TRUE(out.Finish(0, 0640, &mtime));
      std::string placed;
      EXPECT_NE(out.Commit("a.bin", false, placed), Placement::Failed)
          << std::strerror(out.Errno());
    }
    close(fd);
    EXPECT_EQ(Names(there), (std::vector<std::string>{"a (2).bin", "a.bin"}));
    EXPECT_EQ(Read(there + "/a.bin"), "first");
    EXPECT_EQ(Read(there + "/a (2).bin"), "second");
    struct stat st;
    ASSERT_EQ(stat((there + "/a (2).bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtime, mtime);
  }
  EXPECT_EQ(Names(dir_).size(), folders.size());
}

// Linking an unnamed file in by its descriptor needs a privilege on older kernels; without
// it the file still lands, through its /proc name, and no temporary stays behind.
TEST_P(OutputFileTest, PlacesWithoutThePrivilegeToLinkByDescriptor) {
  EXPECT_EXIT(std::_Exit(PutsWithoutLinkPrivilege()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(TempKinds, OutputFileTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Unnamed") : std::string("Named");
                         });

TEST(NumberedName, NumberGoesBeforeTheLastExtension) {
  EXPECT_EQ(engine::NumberedName("a.txt", 2), "a (2).txt");
  EXPECT_EQ(engine::NumberedName("a.tar.gz", 3), "a.tar (3).gz");
  EXPECT_EQ(engine::NumberedName("noext", 2), "noext (2)");
  EXPECT_EQ(engine::NumberedName(".bashrc", 2), ".bashrc (2)");
}

}  // namespace
