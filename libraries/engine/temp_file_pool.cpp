#include "temp_file_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "cores.h"

namespace engine {

namespace {

// Files kept ready, and how few there are when more are made: the maker is woken once per
// batch, not per file, and few descriptors are held.
constexpr std::size_t kReady = 32;
constexpr std::size_t kLow = kReady / 2;

}  // namespace

TempFilePool::TempFilePool(int dirfd, std::function<void()> wake)
    : dirfd_(dirfd), wake_(std::move(wake)) {
  if (!wake_) thread_ = std::thread([this] { Make(); });
}

TempFilePool::~TempFilePool() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    low_.notify_one();
    thread_.join();
  }
  for (const Made& m : ready_) close(m.fd);
}

void TempFilePool::Make() {
  RunAsHelper();
  std::unique_lock<std::mutex> lock(mu_);
  while (!failed_) {
    makerWaits_ = true;
    low_.wait(lock, [this] { return stop_ || ready_.size() <= kLow; });
    makerWaits_ = false;
    if (stop_) return;
    lock.unlock();
    Fill();
    lock.lock();
  }
}

void TempFilePool::Fill() {
  std::unique_lock<std::mutex> lock(mu_);
  asked_ = false;
  if (failed_ || ready_.size() >= kReady) return;
  const std::size_t count = kReady - ready_.size();
  const mode_t mode = wanted_;
  lock.unlock();
  std::vector<Made> batch;
  bool failed = false;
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
  // No O_TMPFILE here, or no descriptor or inode left: the caller's own attempt tells.
  failed_ = failed_ || failed;
  if (!started_) {
    started_ = true;
    first_.notify_all();
  }
}

int TempFilePool::Take(mode_t wanted, mode_t& made) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!wake_) first_.wait(lock, [this] { return started_; });
  wanted_ = wanted;
  int fd = -1;
  if (!ready_.empty()) {
    fd = ready_.front().fd;
    made = ready_.front().mode;
    ready_.pop_front();
  }
  // Told once per batch; woken with the lock free, the maker need not wait for it.
  const bool ask = !failed_ && !asked_ && ready_.size() <= kLow && (wake_ || makerWaits_);
  if (!ask) return fd;
  asked_ = true;
  lock.unlock();
  if (wake_) {
    wake_();
  } else {
    low_.notify_one();
  }
  return fd;
}

}  // namespace engine
