// A pool filled by another thread: the taker never waits for it, asks for more once per
// batch when few are ready, and gets files with the permissions it asked for last.
#include "temp_file_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(TempFilePool, FilledByTheThreadItWakesWhenFewAreReady) {
  const engine_test::TempDir t;
  const std::string& dir = t.path();
  const int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirfd, 0);
  std::atomic<int> wakes{0};
  {
    engine::TempFilePool pool(dirfd, [&] { ++wakes; });
    mode_t made = 0;
    EXPECT_EQ(pool.Take(0640, made), -1);  // none made yet: the caller makes its own
    EXPECT_EQ(pool.Take(0640, made), -1);
    EXPECT_EQ(wakes, 1);  // asked once until filled
    std::thread([&] { pool.Fill(); }).join();
    std::vector<int> taken;
    for (int fd; (fd = pool.Take(0640, made)) >= 0;) {
      taken.push_back(fd);
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      EXPECT_EQ(made, 0640u);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    EXPECT_GT(taken.size(), 1u);
    EXPECT_EQ(wakes, 2);  // once more when few were left, not for each file after
    EXPECT_TRUE(fs::is_empty(dir));  // unnamed
    for (int fd : taken) close(fd);
    std::thread([&] { pool.Fill(); }).join();
  }  // files not taken are closed with the pool, and leave nothing
  EXPECT_TRUE(fs::is_empty(dir));
  close(dirfd);
}

}  // namespace
