// An item source whose members are decoded several at once, on worker threads, while the
// caller takes them in archive order: headers are read ahead on the caller's thread and each
// member's data, detached from the source (ItemSource::DetachData), is decoded by a worker,
// or by the caller itself when it comes to a member no worker has started (waking a thread
// costs more than decoding a small member). A member's data reaches the caller through ReadData when it stayed small or is the one the
// caller waits for; a larger one decoded ahead goes to a temporary file of its own in the
// destination folder, which the caller then puts in place (TakeFile). The caller sees the
// answers of the source inside in order, so a run gives what a serial run gives.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output_file.h"
#include "progress_pacer.h"
#include "read_ahead_source.h"
#include "source.h"

namespace engine {

class ParallelSource : public RelayingSource {
 public:
  /// Whether the caller will read the data of the entry with this index.
  using Wants = ReadAheadSource::Wants;
  /// Called at each point where a serial read would report progress (bytes so far); false
  /// stops.
  using Progress = std::function<bool(std::uint64_t written)>;

  /// Reads `inner`, whose data detaches, with `workers` threads. `keepData` false: the data
  /// is only checked (a test), never kept. Progress points are paced as a serial read's
  /// (ProgressPacer, on the clock `now`), from the moment a worker starts the member.
  ParallelSource(std::unique_ptr<ItemSource> inner, Wants wants, unsigned workers, bool keepData,
                 ProgressPacer::Now now = &ProgressPacer::Clock::now);
  /// Stops the workers, waits for them and drops whatever they made.
  ~ParallelSource() override;
  ParallelSource(const ParallelSource&) = delete;
  ParallelSource& operator=(const ParallelSource&) = delete;

  ReadStatus Next(Entry& entry) override;
  /// The current member's data in the blocks the source gave (only when !DataInFile()).
  ReadStatus ReadData(const BlockSink& sink) override;

  /// Temporary files of members decoded ahead go into this folder (the destination's,
  /// which must stay open); until it is given, they wait in memory.
  void SetSpillFolder(int dirfd);
  /// Whether the current member's data is taken with TakeFile (a file of its own, or only
  /// checked) rather than ReadData; decided for good by this call.
  bool DataInFile();
  /// Waits for the current member's data, calling `progress` at the points a serial read
  /// would; then `file` holds it (when kept), `written` its size (stopped by `progress`: the
  /// point where it stopped). The answer is ReadData's; Stopped with `writeErr` set when its
  /// file could not be written.
  ReadStatus TakeFile(const Progress& progress, std::unique_ptr<OutputFile>& file,
                      std::uint64_t& written, int& writeErr);

 private:
  struct Task;
  // One answer of the inner source's Next, with its member's task when its data is read.
  struct Ahead {
    Answer answer;
    Entry entry;
    std::shared_ptr<Task> task;
  };

  void Fill();                 // reads headers ahead, on the caller's thread
  void Work();                 // a worker thread
  std::deque<std::shared_ptr<Task>>::iterator Takeable();  // the next task a worker may take
  void Decode(Task& task);
  void Settle(Task& task, ReadStatus status);  // records how the read ended, with mu_ held
  bool Deliver(Task& task, const void* data, std::size_t size, std::uint64_t offset);
  void Drop(Ahead& ahead);     // the caller is done with it
  void WaitFor(Task& task, std::unique_lock<std::mutex>& lock);  // the caller, for news of it
  bool TakeOver(Task& task);   // the caller reads a task no worker started; false: it waits
  void Released(Task& task, bool byCaller);  // a task read: its stream is free again
  void Room();                 // wakes workers that wait inside their task

  std::unique_ptr<ItemSource> inner_;
  Wants wants_;
  bool keepData_;
  ProgressPacer::Now now_;
  std::uint32_t index_ = 0;    // entries and damaged headers read ahead
  bool innerDone_ = false;     // End or Fatal read
  std::deque<Ahead> ahead_;    // front: the current member
  bool started_ = false;       // ahead_.front() was returned by Next

  std::mutex mu_;              // guards the fields below and every task's state
  std::condition_variable work_;    // idle workers: a task to take
  std::condition_variable room_;    // workers inside a task: room, a claim, a folder
  std::condition_variable caller_;  // the caller: news of the task it waits for
  unsigned idle_ = 0;               // workers waiting for a task
  unsigned blocked_ = 0;            // workers waiting inside a task (on room_)
  Task* waitingFor_ = nullptr;      // the task the caller waits for
  std::deque<std::shared_ptr<Task>> todo_;
  std::vector<const void*> busy_;   // shared streams a worker reads now
  int spillFolder_ = -1;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace engine
