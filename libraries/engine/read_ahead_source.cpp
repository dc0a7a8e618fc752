#include "read_ahead_source.h"

#include "utf8_locale.h"

namespace engine {

namespace {

// What the queue may hold: decoded bytes, and headers for archives of many empty files
// (a block arriving at a half-empty queue goes in whatever its size).
constexpr std::size_t kMaxBytes = 8 << 20;
constexpr std::size_t kMaxEvents = 4096;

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
  std::lock_guard<std::mutex> lock(mu_);
  done_ = true;
  if (consumerWaits_) changed_.notify_all();
}

bool ReadAheadSource::Put(Event&& event) {
  std::unique_lock<std::mutex> lock(mu_);
  const std::size_t size = event.data.size();
  const bool fits = queue_.empty() || (queuedBytes_ + size <= kMaxBytes && queue_.size() < kMaxEvents);
  if (!fits) {
    // Once full, the reader waits until half of it is gone, so that the two threads do not
    // wake each other for every item of an archive of many small files.
    producerWaits_ = true;
    changed_.wait(lock, [&] { return stop_ || HalfEmpty(); });
    producerWaits_ = false;
  }
  if (stop_) return false;
  queuedBytes_ += size;
  queue_.push_back(std::move(event));
  // Waking costs a system call: only when the caller is waiting for this.
  if (consumerWaits_) changed_.notify_all();
  return true;
}

bool ReadAheadSource::HalfEmpty() const {
  return queuedBytes_ <= kMaxBytes / 2 && queue_.size() <= kMaxEvents / 2;
}

bool ReadAheadSource::Take(Event& event) {
  std::unique_lock<std::mutex> lock(mu_);
  consumerWaits_ = true;
  changed_.wait(lock, [&] { return !queue_.empty() || done_; });
  consumerWaits_ = false;
  if (queue_.empty()) return false;
  event = std::move(queue_.front());
  queue_.pop_front();
  queuedBytes_ -= event.data.size();
  if (producerWaits_ && HalfEmpty()) changed_.notify_all();
  return true;
}

ReadStatus ReadAheadSource::Next(Entry& entry) {
  Event event;
  for (;;) {
    if (!Take(event)) {
      // The reading thread ended without an answer: it only ends after End or Fatal.
      return Fail(LastErrorCode(), "the archive could not be read further");
    }
    if (event.kind == Event::Header) break;
  }
  dataPending_ = event.dataRead;
  if (event.answer.status == ReadStatus::Ok) entry = std::move(event.entry);
  return Tell(event.answer, true);
}

ReadStatus ReadAheadSource::ReadData(const BlockSink& sink) {
  if (!dataPending_) return Fail(kErrInternal, "internal error: the data of this item was not read");
  Event event;
  while (Take(event)) {
    if (event.kind == Event::DataEnd) {
      dataPending_ = false;
      return Tell(event.answer);
    }
    // The rest of this item's data stays queued; Next passes over it.
    if (!sink(event.data.data(), event.data.size(), event.offset)) return ReadStatus::Stopped;
  }
  return Fail(LastErrorCode(), "the archive could not be read further");
}

}  // namespace engine
