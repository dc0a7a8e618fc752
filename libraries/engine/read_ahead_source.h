// An item source read on a thread of its own: headers and decoded data wait in a bounded
// queue while the caller writes the files before them, so that decoding and writing run
// on two cores. The caller sees exactly the calls and answers of the source inside.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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

 private:
  // One answer of the inner source, or one block of data, in the order they came.
  struct Event {
    enum Kind { Header, Block, DataEnd } kind = Header;
    Answer answer;                   // Header, DataEnd: the inner source's
    Entry entry;                     // Header
    bool dataRead = false;           // Header: its data follows as Blocks and a DataEnd
    std::vector<std::uint8_t> data;  // Block
    std::uint64_t offset = 0;        // Block
  };

  void Read();                // the reading thread
  bool Put(Event&& event);    // false once stopping
  bool Take(Event& event);    // waits for the next event; false when there is none
  bool HalfEmpty() const;     // with mu_ held

  std::unique_ptr<ItemSource> inner_;
  Wants wants_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Event> queue_;
  std::size_t queuedBytes_ = 0;
  bool consumerWaits_ = false, producerWaits_ = false;
  bool stop_ = false, done_ = false;
  // The caller's side: whether the current entry's Blocks and DataEnd are still queued.
  bool dataPending_ = false;
  std::thread thread_;
};

}  // namespace engine
