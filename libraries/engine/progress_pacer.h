// When an item's data is reported while it is written: every MiB, and every 50 ms of work
// once 64 KiB more are written, so that a window fed by the reports keeps painting through a
// slow member, while a small item (whose data may have been waited for) is never reported
// by time alone and runs stay alike.
#pragma once

#include <chrono>
#include <cstdint>

namespace engine {

class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;
  /// The time source (tests give a fake one).
  using Now = Clock::time_point (*)();
  static constexpr std::uint64_t kStep = 1 << 20;
  static constexpr std::chrono::milliseconds kInterval{50};
  /// Bytes a report by time needs since the last one (some 13 ms at the slowest decoders).
  static constexpr std::uint64_t kMinStep = 64 << 10;

  explicit ProgressPacer(Now now = &Clock::now) : now_(now) {}
  /// An item's data begins: the item's first report was just made.
  void Start();
  /// `written` bytes of the item are done: true when a report is due now (it then counts as
  /// made): kStep bytes after the last one, or kInterval after it with kMinStep bytes.
  bool Due(std::uint64_t written);

 private:
  Now now_;
  std::uint64_t lastBytes_ = 0;
  Clock::time_point lastTime_{};
};

}  // namespace engine
