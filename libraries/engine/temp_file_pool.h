// Unnamed temporary files made ahead on a thread of their own, so that the thread writing
// many small files spends its time on their data and names rather than on making inodes.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace engine {

class TempFilePool {
 public:
  /// Makes unnamed temporary files (O_TMPFILE) in the folder `dirfd`, which stays open while
  /// the pool lives, on a new thread.
  explicit TempFilePool(int dirfd);
  /// Stops the thread and closes the files not taken (unnamed, they leave nothing).
  ~TempFilePool();
  TempFilePool(const TempFilePool&) = delete;
  TempFilePool& operator=(const TempFilePool&) = delete;

  /// A file made ahead, open for reading and writing, with its permissions in `made`;
  /// `wanted` is asked of the files made next. Waits only for the first files, which the
  /// pool makes as it starts; later -1 when none is ready (the caller makes its own rather
  /// than wait), and whenever the file system makes none.
  int Take(mode_t wanted, mode_t& made);

 private:
  struct Made {
    int fd;
    mode_t mode;
  };
  void Make();  // the thread

  int dirfd_;
  std::mutex mu_;
  std::condition_variable low_;  // the maker waits here until the files ready run low
  std::condition_variable first_;  // Take waits here for the first files
  std::deque<Made> ready_;
  mode_t wanted_ = 0600;
  bool makerWaits_ = false;
  bool started_ = false;  // the first files were made (or refused)
  bool stop_ = false;
  bool failed_ = false;  // the file system refused one: no more are made
  std::thread thread_;
};

}  // namespace engine
