#include "parallel_source.h"

#include <algorithm>
#include <cerrno>

#include "utf8_locale.h"

namespace engine {

namespace {

constexpr std::size_t kMaxAhead = 32;          // headers read ahead of the caller
constexpr std::size_t kWakeBatch = 8;          // idle workers are woken for this many members
constexpr std::uint64_t kWakeSize = 1 << 20;   // or for one member this large
constexpr std::size_t kInMemory = 1 << 20;     // a member decoded ahead beyond this: a file
constexpr std::size_t kStreamBytes = 8 << 20;  // queued for the caller of the current one
constexpr std::size_t kSpillBuffer = 64 << 10; // blocks are mostly larger and go straight out

}  // namespace

struct ParallelSource::Task {
  struct Block {
    std::vector<std::uint8_t> data;
    std::uint64_t offset = 0;
  };
  std::unique_ptr<ItemData> data;
  const void* stream = nullptr;  // data->SharedStream()
  bool started = false;    // a worker took it
  bool claimed = false;    // the caller takes its blocks as they come: never a file
  bool cancelled = false;  // the caller is done with it
  bool done = false;
  std::deque<Block> blocks;
  std::size_t queued = 0;  // bytes in blocks
  std::unique_ptr<OutputFile> file;
  int writeErr = 0;
  std::uint64_t produced = 0;
  explicit Task(ProgressPacer::Now now) : pacer(now) { answer.status = ReadStatus::End; }
  ProgressPacer pacer;                // paced as a serial read is, from its worker's start
  std::vector<std::uint64_t> points;  // where it reports progress
  Answer answer;                      // how the read ended
};

ParallelSource::ParallelSource(std::unique_ptr<ItemSource> inner, Wants wants, unsigned workers,
                               bool keepData, ProgressPacer::Now now)
    : inner_(std::move(inner)), wants_(std::move(wants)), keepData_(keepData), now_(now) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

ParallelSource::~ParallelSource() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  for (std::thread& t : workers_) t.join();
  // Whatever the workers made is dropped with the tasks (temporary files vanish).
}

void ParallelSource::SetSpillFolder(int dirfd) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    spillFolder_ = dirfd;
  }
  room_.notify_all();
}

void ParallelSource::Fill() {
  while (!innerDone_ && ahead_.size() < kMaxAhead) {
    Ahead a;
    const ReadStatus status = inner_->Next(a.entry);
    a.answer = Answer::Of(*inner_, status);
    if (status == ReadStatus::Ok) {
      if (wants_(a.entry, index_)) {
        a.task = std::make_shared<Task>(now_);
        a.task->data = inner_->DetachData();
        if (a.task->data) {
          a.task->stream = a.task->data->SharedStream();
          std::lock_guard<std::mutex> lock(mu_);
          todo_.push_back(a.task);
          // Waking a worker costs more than decoding a small member: they are woken for a
          // batch, for a large member (a few large members never make a batch), or when the
          // caller waits.
          if (idle_ > 0 && (todo_.size() >= kWakeBatch || a.entry.item.size >= kWakeSize)) {
            work_.notify_one();
          }
        } else {
          a.task->done = true;  // nothing to read: an empty member
        }
      }
    }
    if (status == ReadStatus::Ok || status == ReadStatus::ItemError) ++index_;
    innerDone_ = status == ReadStatus::End || status == ReadStatus::Fatal;
    ahead_.push_back(std::move(a));
  }
}

void ParallelSource::WaitFor(Task& task, std::unique_lock<std::mutex>& lock) {
  waitingFor_ = &task;
  caller_.wait(lock);
  waitingFor_ = nullptr;
}

void ParallelSource::Drop(Ahead& ahead) {
  if (!ahead.task) return;
  std::lock_guard<std::mutex> lock(mu_);
  ahead.task->cancelled = true;
  Room();  // its worker may wait with it for room
}

void ParallelSource::Room() {
  // Waking costs a system call: only when some worker waits inside its task.
  if (blocked_ > 0) room_.notify_all();
}

bool ParallelSource::TakeOver(Task& task) {
  if (task.started || (task.stream != nullptr &&
                       std::find(busy_.begin(), busy_.end(), task.stream) != busy_.end())) {
    return false;
  }
  todo_.erase(std::find_if(todo_.begin(), todo_.end(),
                           [&](const std::shared_ptr<Task>& t) { return t.get() == &task; }));
  task.started = true;
  if (task.stream != nullptr) busy_.push_back(task.stream);
  return true;
}

void ParallelSource::Released(Task& task, bool byCaller) {
  if (task.stream == nullptr) return;
  busy_.erase(std::find(busy_.begin(), busy_.end(), task.stream));
  // The stream's next member may now be read: by the caller waiting for it, or by an idle
  // worker (a worker that read it goes on by itself).
  if (waitingFor_ != nullptr && waitingFor_->stream == task.stream) caller_.notify_one();
  if (byCaller && idle_ > 0) work_.notify_one();
}

ReadStatus ParallelSource::Next(Entry& entry) {
  if (started_ && !ahead_.empty()) {
    const ReadStatus last = ahead_.front().answer.status;
    if (last == ReadStatus::End || last == ReadStatus::Fatal) {
      // Nothing comes after these: they are answered again.
      return last;
    }
    Drop(ahead_.front());
    ahead_.pop_front();
  }
  Fill();
  started_ = true;
  Ahead& a = ahead_.front();
  if (a.answer.status == ReadStatus::Ok) entry = a.entry;
  return Tell(a.answer, true);
}

void ParallelSource::Work() {
  // Sources convert names through the thread's locale, as they would on the caller's.
  const Utf8Locale locale;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    auto next = todo_.end();
    work_.wait(lock, [&] { return stop_ || (next = Takeable()) != todo_.end(); });
    --idle_;
    if (stop_) return;
    std::shared_ptr<Task> task = std::move(*next);
    todo_.erase(next);
    task->started = true;
    if (task->cancelled) continue;
    if (task->stream != nullptr) busy_.push_back(task->stream);
    lock.unlock();
    Decode(*task);
    lock.lock();
    Released(*task, false);
  }
}

std::deque<std::shared_ptr<ParallelSource::Task>>::iterator ParallelSource::Takeable() {
  // The first task whose stream no other worker reads: a stream's tasks go in order.
  return std::find_if(todo_.begin(), todo_.end(), [&](const std::shared_ptr<Task>& t) {
    return t->stream == nullptr || std::find(busy_.begin(), busy_.end(), t->stream) == busy_.end();
  });
}

void ParallelSource::Decode(Task& task) {
  task.pacer.Start();
  const ReadStatus status = task.data->ReadData(
      [&](const void* data, std::size_t size, std::uint64_t offset) {
        return Deliver(task, data, size, offset);
      });
  std::lock_guard<std::mutex> lock(mu_);
  Settle(task, status);
  if (waitingFor_ == &task) caller_.notify_one();
}

void ParallelSource::Settle(Task& task, ReadStatus status) {
  task.answer = Answer::Of(*task.data, status);
  task.done = true;
}

bool ParallelSource::Deliver(Task& task, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::deque<Task::Block> held;  // blocks kept so far, when this one starts the file
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (stop_ || task.cancelled) return false;
      if (!keepData_ || task.file) break;
      if (task.claimed) {
        if (task.queued + size <= kStreamBytes || task.blocks.empty()) break;
      } else if (task.queued + size <= kInMemory) {
        break;
      } else if (spillFolder_ >= 0) {
        // Too large to wait in memory for the caller: into a file of its own.
        task.file = std::make_unique<OutputFile>(true, kSpillBuffer);
        if (!task.file->Create(spillFolder_)) {
          task.writeErr = task.file->Errno();
          return false;
        }
        held = std::move(task.blocks);
        task.blocks.clear();
        task.queued = 0;
        break;
      }
      ++blocked_;
      room_.wait(lock);
      --blocked_;
    }
    task.produced += size;
    if (task.pacer.Due(task.produced)) task.points.push_back(task.produced);
    if (keepData_ && !task.file) {
      task.blocks.push_back(Task::Block{std::vector<std::uint8_t>(p, p + size), offset});
      task.queued += size;
    }
    if (waitingFor_ == &task) caller_.notify_one();
  }
  if (!task.file) return true;
  // Only this worker touches the file until the task is done.
  for (const Task::Block& b : held) {
    if (!task.file->Write(b.data.data(), b.data.size(), b.offset)) {
      task.writeErr = task.file->Errno();
      return false;
    }
  }
  if (!task.file->Write(p, size, offset)) {
    task.writeErr = task.file->Errno();
    return false;
  }
  return true;
}

bool ParallelSource::DataInFile() {
  if (!keepData_) return true;
  Task* task = ahead_.empty() ? nullptr : ahead_.front().task.get();
  if (task == nullptr) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (task->file != nullptr) return true;
  task->claimed = true;
  Room();  // its worker may wait to go on in memory
  return false;
}

ReadStatus ParallelSource::ReadData(const BlockSink& sink) {
  Task* task = ahead_.empty() ? nullptr : ahead_.front().task.get();
  if (task == nullptr || task->file) {
    return Fail(kErrInternal, "internal error: the data of this item was not read");
  }
  std::unique_lock<std::mutex> lock(mu_);
  task->claimed = true;
  for (;;) {
    if (TakeOver(*task)) {
      // No worker has it: read here straight into the sink, as a serial read does.
      lock.unlock();
      const ReadStatus status = task->data->ReadData(sink);
      lock.lock();
      Settle(*task, status);
      Released(*task, true);
      break;
    }
    if (!task->blocks.empty()) {
      Task::Block b = std::move(task->blocks.front());
      task->blocks.pop_front();
      task->queued -= b.data.size();
      Room();  // its worker may wait for room
      lock.unlock();
      const bool more = sink(b.data.data(), b.data.size(), b.offset);
      lock.lock();
      if (!more) {
        task->cancelled = true;
        Room();
        return ReadStatus::Stopped;
      }
      continue;
    }
    if (task->done) break;
    WaitFor(*task, lock);
  }
  return Tell(task->answer);
}

ReadStatus ParallelSource::TakeFile(const Progress& progress, std::unique_ptr<OutputFile>& file,
                                    std::uint64_t& written, int& writeErr) {
  Task* task = ahead_.empty() ? nullptr : ahead_.front().task.get();
  if (task == nullptr) return Fail(kErrInternal, "internal error: the data of this item was not read");
  written = 0;
  std::unique_lock<std::mutex> lock(mu_);
  std::size_t reported = 0;
  for (;;) {
    if (TakeOver(*task)) {
      // No worker has it: only checked (a member decoded ahead is always started), so read
      // here, reporting progress as a serial read does.
      lock.unlock();
      task->pacer.Start();
      bool aborted = false;
      const ReadStatus status = task->data->ReadData([&](const void*, std::size_t size, std::uint64_t) {
        task->produced += size;
        aborted = task->pacer.Due(task->produced) && !progress(task->produced);
        return !aborted;
      });
      lock.lock();
      Settle(*task, status);
      Released(*task, true);
      if (aborted) {
        written = task->produced;
        task->cancelled = true;
        return ReadStatus::Stopped;
      }
      break;
    }
    while (reported < task->points.size()) {
      const std::uint64_t point = task->points[reported++];
      lock.unlock();
      const bool more = progress(point);
      lock.lock();
      if (!more) {
        // As a serial read stopped there: what was delivered up to that point counts.
        written = point;
        task->cancelled = true;
        Room();
        return ReadStatus::Stopped;
      }
    }
    if (task->done) break;
    WaitFor(*task, lock);
  }
  written = task->produced;
  writeErr = task->writeErr;
  file = std::move(task->file);
  return Tell(task->answer);
}

}  // namespace engine
