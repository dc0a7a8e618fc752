#include "read_ahead_source.h"

#include "cores.h"
#include "utf8_locale.h"

namespace engine {

namespace {

// What may be handed over and not yet used: decoded bytes, and headers for archives of many
// empty files (a batch goes over whatever its size, then the reader waits for room).
constexpr std::size_t kMaxBytes = 8 << 20;
constexpr std::size_t kMaxEvents = 4096;
// A batch goes over once this full, or as soon as the caller waits for it.
constexpr std::size_t kBatchEvents = 64;
constexpr std::size_t kBatchBytes = 256 << 10;
// Buffers come back for reuse only when small (a large block costs one allocation for many
// bytes), and each side keeps at most this much.
constexpr std::size_t kReusedBuffer = 64 << 10;
constexpr std::size_t kReusedBytes = 256 << 10;

}  // namespace

ReadAheadSource::ReadAheadSource(std::unique_ptr<ItemSource> inner, Wants wants)
    : inner_(std::move(inner)), wants_(std::move(wants)) {
  thread_ = std::thread([this] { Read(); });
}

ReadAheadSource::~ReadAheadSource() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAheadSource::Read() {
  RunAsHelper();
  // Sources convert names through the thread's locale, as they would on the caller's.
  const Utf8Locale locale;
  std::uint32_t index = 0;
  for (;;) {
    Event header;
    const ReadStatus status = inner_->Next(header.entry);
    header.answer = Answer::Of(*inner_, status);
    const bool ok = status == ReadStatus::Ok;
    header.dataRead = ok && wants_(header.entry, index);
    if (ok || status == ReadStatus::ItemError) ++index;
    const bool last = status == ReadStatus::End || status == ReadStatus::Fatal;
    const bool readData = header.dataRead;
    if (!Put(std::move(header)) || last) break;
    if (!readData) continue;
    Event end;
    end.kind = Event::DataEnd;
    const ReadStatus read = inner_->ReadData([this](const void* data, std::size_t size, std::uint64_t offset) {
      Event block;
      block.kind = Event::Block;
      block.data = SpareBuffer();
      const auto* p = static_cast<const std::uint8_t*>(data);
      block.data.assign(p, p + size);
      block.offset = offset;
      return Put(std::move(block));
    });
    end.answer = Answer::Of(*inner_, read);
    // After a fatal answer the source is never asked again: libarchive's CAB reader, asked
    // to go on after broken data, follows a null pointer.
    const bool fatal = read == ReadStatus::Fatal;
    if (!Put(std::move(end)) || fatal) break;
  }
  Publish(false);
  std::unique_lock<std::mutex> lock(mu_);
  done_ = true;
  if (consumerWaits_) changed_.notify_all();
  // The caller still has what is queued to write: the chore goes on until it is done.
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || choreDue_; });
    if (stop_) return;
    lock.unlock();
    Chore();
    lock.lock();
  }
}

void ReadAheadSource::ShareThread(std::function<void()> chore) { chore_ = std::move(chore); }

void ReadAheadSource::Nudge() {
  choreDue_ = true;
  // The reading thread runs it when it next hands a batch over; one that waits is woken.
  if (producerWaits_ || done_) {
    std::lock_guard<std::mutex> lock(mu_);
    changed_.notify_all();
  }
}

void ReadAheadSource::Chore() {
  if (choreDue_.exchange(false)) chore_();
}

bool ReadAheadSource::Put(Event&& event) {
  batchBytes_ += event.data.size();
  batch_.push_back(std::move(event));
  if (batch_.size() < kBatchEvents && batchBytes_ < kBatchBytes && !consumerWaits_ && !choreDue_) {
    return true;
  }
  return Publish(true);
}

bool ReadAheadSource::Publish(bool waitForRoom) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (choreDue_) {
      lock.unlock();
      Chore();
      lock.lock();
    }
    // A batch goes over whole when the caller holds nothing (however large it is).
    const bool fits = heldEvents_ == 0 || (heldBytes_ + batchBytes_ <= kMaxBytes &&
                                           heldEvents_ + batch_.size() <= kMaxEvents);
    if (stop_ || !waitForRoom || fits) break;
    // Once full, the reader waits until half of it is used, so that the two threads do
    // not wake each other for every item of an archive of many small files.
    producerWaits_ = true;
    changed_.wait(lock, [&] { return stop_ || HalfEmpty() || choreDue_; });
    producerWaits_ = false;
    if (!choreDue_ && !stop_) break;
  }
  if (stop_) return false;
  for (Event& event : batch_) queue_.push_back(std::move(event));
  heldEvents_ += batch_.size();
  heldBytes_ += batchBytes_;
  batch_.clear();
  batchBytes_ = 0;
  if (spare_.empty()) spare_.swap(returned_);
  // Waking costs a system call: only when the caller is waiting for this.
  if (consumerWaits_) changed_.notify_all();
  return true;
}

ReadAheadSource::Buffer ReadAheadSource::SpareBuffer() {
  if (spare_.empty()) return {};
  Buffer buffer = std::move(spare_.back());
  spare_.pop_back();
  buffer.clear();
  return buffer;
}

bool ReadAheadSource::HalfEmpty() const {
  return heldBytes_ <= kMaxBytes / 2 && heldEvents_ <= kMaxEvents / 2;
}

bool ReadAheadSource::Take(Event& event) {
  if (takenAt_ == taken_.size()) {
    taken_.clear();
    takenAt_ = 0;
    std::unique_lock<std::mutex> lock(mu_);
    if (queue_.empty() && !done_) {
      consumerWaits_ = true;
      changed_.wait(lock, [&] { return !queue_.empty() || done_; });
      consumerWaits_ = false;
    }
    if (queue_.empty()) return false;
    // The emptied vector goes back to be filled, its room kept.
    taken_.swap(queue_);
    if (returned_.empty()) {
      returned_.swap(used_);
      usedBytes_ = 0;
    }
  }
  event = std::move(taken_[takenAt_++]);
  return true;
}

void ReadAheadSource::Used(Event& event) {
  heldBytes_ -= event.data.size();
  heldEvents_ -= 1;
  const std::size_t room = event.data.capacity();
  if (room > 0 && room <= kReusedBuffer && usedBytes_ + room <= kReusedBytes) {
    usedBytes_ += room;
    used_.push_back(std::move(event.data));
  }
  if (producerWaits_ && HalfEmpty()) {
    std::lock_guard<std::mutex> lock(mu_);
    producerWaits_ = false;
    changed_.notify_all();
  }
}

ReadStatus ReadAheadSource::Next(Entry& entry) {
  Event event;
  for (;;) {
    if (!Take(event)) {
      // The reading thread ended without an answer: it only ends after End or Fatal.
      return Fail(LastErrorCode(), "the archive could not be read further");
    }
    if (event.kind == Event::Header) break;
    Used(event);
  }
  dataPending_ = event.dataRead;
  if (event.answer.status == ReadStatus::Ok) entry = std::move(event.entry);
  Used(event);
  return Tell(event.answer, true);
}

ReadStatus ReadAheadSource::ReadData(const BlockSink& sink) {
  if (!dataPending_) return Fail(kErrInternal, "internal error: the data of this item was not read");
  Event event;
  while (Take(event)) {
    if (event.kind == Event::DataEnd) {
      dataPending_ = false;
      Used(event);
      return Tell(event.answer);
    }
    // The rest of this item's data stays queued; Next passes over it.
    const bool more = sink(event.data.data(), event.data.size(), event.offset);
    Used(event);
    if (!more) return ReadStatus::Stopped;
  }
  return Fail(LastErrorCode(), "the archive could not be read further");
}

}  // namespace engine
