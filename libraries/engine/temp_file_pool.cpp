#include "temp_file_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace engine {

namespace {

// Files kept ready, and how few there are when more are made: the maker is woken once per
// batch, not per file, and few descriptors are held.
constexpr std::size_t kReady = 32;
constexpr std::size_t kLow = kReady / 2;

}  // namespace

TempFilePool::TempFilePool(int dirfd) : dirfd_(dirfd) {
  thread_ = std::thread([this] { Make(); });
}

TempFilePool::~TempFilePool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  low_.notify_one();
  thread_.join();
  for (const Made& m : ready_) close(m.fd);
}

void TempFilePool::Make() {
  std::vector<Made> batch;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    makerWaits_ = true;
    low_.wait(lock, [this] { return stop_ || ready_.size() <= kLow; });
    makerWaits_ = false;
    if (stop_) return;
    const std::size_t count = kReady - ready_.size();
    const mode_t mode = wanted_;
    lock.unlock();
    bool failed = false;
    batch.clear();
    while (batch.size() < count) {
      const int fd = openat(dirfd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
      if (fd < 0) {
        failed = true;
        break;
      }
      batch.push_back({fd, mode});
    }
    lock.lock();
    ready_.insert(ready_.end(), batch.begin(), batch.end());
    if (!started_) {
      started_ = true;
      first_.notify_all();
    }
    if (failed) {
      // No O_TMPFILE here, or no descriptor or inode left: the caller's own attempt tells.
      failed_ = true;
      return;
    }
  }
}

int TempFilePool::Take(mode_t wanted, mode_t& made) {
  std::unique_lock<std::mutex> lock(mu_);
  first_.wait(lock, [this] { return started_; });
  wanted_ = wanted;
  if (ready_.empty()) return -1;
  const Made m = ready_.front();
  ready_.pop_front();
  if (makerWaits_ && !failed_ && ready_.size() <= kLow) low_.notify_one();
  made = m.mode;
  return m.fd;
}

}  // namespace engine
