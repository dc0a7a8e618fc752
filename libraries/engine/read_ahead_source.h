// An item source read on a thread of its own: headers and decoded data wait in a bounded
// queue while the caller writes the files before them, so that decoding and writing run
// on two cores. The caller sees exactly the calls and answers of the source inside.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source.h"

namespace engine {

class ReadAheadSource : public RelayingSource {
 public:
  /// Whether the caller will read the data of the entry with this index (entries and
  /// damaged headers counted from 0); called on the reading thread. Data of the others is
  /// skipped as the caller would skip it, and ReadData on them fails.
  using Wants = std::function<bool(const Entry& entry, std::uint32_t index)>;

  /// Reads `inner` ahead on a new thread.
  ReadAheadSource(std::unique_ptr<ItemSource> inner, Wants wants);
  /// Stops the reading thread, waits for it, then frees the inner source.
  ~ReadAheadSource() override;
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  ReadStatus Next(Entry& entry) override;
  ReadStatus ReadData(const BlockSink& sink) override;

  /// Gives the reading thread `chore`, work that would otherwise need a thread of its own
  /// (files made ahead), so that no third thread competes for two cores: it runs when
  /// Nudge asked for it, between batches or instead of waiting, also once the archive is
  /// read. Called once, before Nudge; `chore` must stay valid while this source lives.
  void ShareThread(std::function<void()> chore);
  /// Asks the reading thread to run its chore (any thread).
  void Nudge();

 private:
  using Buffer = std::vector<std::uint8_t>;
  // One answer of the inner source, or one block of data, in the order they came.
  struct Event {
    enum Kind { Header, Block, DataEnd } kind = Header;
    Answer answer;             // Header, DataEnd: the inner source's
    Entry entry;               // Header
    bool dataRead = false;     // Header: its data follows as Blocks and a DataEnd
    Buffer data;               // Block
    std::uint64_t offset = 0;  // Block
  };

  void Read();               // the reading thread
  bool Put(Event&& event);   // the reading thread: false once stopping
  // The reading thread: hands its batch over, first waiting (`waitForRoom`) while it does
  // not fit beside what the caller holds; false once stopping.
  bool Publish(bool waitForRoom);
  Buffer SpareBuffer();      // the reading thread: an empty buffer, reused where one came back
  bool Take(Event& event);   // waits for the next event; false when there is none
  void Used(Event& event);   // the caller is done with `event`
  bool HalfEmpty() const;
  void Chore();              // the reading thread: runs the chore when asked for

  std::unique_ptr<ItemSource> inner_;
  Wants wants_;
  // The events travel in batches and the block buffers come back to be filled again, so
  // that the two threads meet (a lock, maybe a wake-up) once per batch rather than per
  // event, and the caller frees no memory the reading thread allocated.
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Event> queue_;       // handed over, not yet taken (mu_)
  std::vector<Buffer> returned_;   // buffers the caller is done with (mu_)
  bool stop_ = false;                 // (mu_)
  std::atomic<bool> done_{false};     // the archive is read (set with mu_ held)
  // What was handed over and not yet used by the caller, against the queue's limits.
  std::atomic<std::size_t> heldBytes_{0}, heldEvents_{0};
  std::atomic<bool> consumerWaits_{false}, producerWaits_{false};
  std::function<void()> chore_;       // set before choreDue_ is first set
  std::atomic<bool> choreDue_{false};
  // The reading thread's own.
  std::vector<Event> batch_;
  std::size_t batchBytes_ = 0;
  std::vector<Buffer> spare_;
  // The caller's own.
  std::vector<Event> taken_;
  std::size_t takenAt_ = 0;  // the next event of taken_
  std::vector<Buffer> used_;
  std::size_t usedBytes_ = 0;  // capacity kept in used_
  bool dataPending_ = false;   // whether the current entry's Blocks and DataEnd are still queued
  std::thread thread_;
};

}  // namespace engine
