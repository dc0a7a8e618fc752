// Unnamed temporary files made ahead, so that the thread writing many small files spends its
// time on their data and names rather than on making inodes.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

class TempFilePool {
 public:
  /// Makes unnamed temporary files (O_TMPFILE) in the folder `dirfd`, which stays open while
  /// the pool lives: on a thread of its own, or, given `wake`, on whichever thread `wake`
  /// has call Fill (it is called on the taking thread, no lock held, when few are ready).
  explicit TempFilePool(int dirfd, std::function<void()> wake = {});
  /// Stops the thread and closes the files not taken (unnamed, they leave nothing).
  ~TempFilePool();
  TempFilePool(const TempFilePool&) = delete;
  TempFilePool& operator=(const TempFilePool&) = delete;

  /// Makes files until enough are ready (none once the file system refused one). One
  /// thread at a time.
  void Fill();
  /// A file made ahead, open for reading and writing, with its permissions in `made`;
  /// `wanted` is asked of the files made next. With a thread of its own the pool is waited
  /// for only at its first files; otherwise -1 when none is ready (the caller makes its own
  /// rather than wait), and whenever the file system makes none.
  int Take(mode_t wanted, mode_t& made);

 private:
  struct Made {
    int fd;
    mode_t mode;
  };
  void Make();  // the pool's own thread

  int dirfd_;
  std::function<void()> wake_;
  std::mutex mu_;
  std::condition_variable low_;  // the pool's thread waits here until the files ready run low
  std::condition_variable first_;  // Take waits here for the first files
  std::deque<Made> ready_;
  mode_t wanted_ = 0600;
  bool makerWaits_ = false;
  bool asked_ = false;    // told that files run low, not yet filled since
  bool started_ = false;  // the first files were made (or refused)
  bool stop_ = false;
  bool failed_ = false;  // the file system refused one: no more are made
  std::thread thread_;
};

}  // namespace engine
