#include "progress_pacer.h"

#include <gtest/gtest.h>

namespace {

using engine::ProgressPacer;
using namespace std::chrono_literals;

ProgressPacer::Clock::time_point fakeNow{};
ProgressPacer::Clock::time_point FakeNow() { return fakeNow; }

// A slow member (64 KiB per 20 ms) is reported at every 50 ms of work, a fast one at every
// MiB, whichever comes first; each report starts both counts again. A small item is never
// reported by time, however long its data was waited for.
TEST(ProgressPacer, ReportsEveryMibAndEveryIntervalOnceSomeDataCame) {
  constexpr std::uint64_t k = 64 << 10;
  ProgressPacer pacer(&FakeNow);
  fakeNow = ProgressPacer::Clock::time_point(1h);
  pacer.Start();
  struct Step {
    std::chrono::milliseconds after;  // time since the previous step
    std::uint64_t written;
    bool due;
  } steps[] = {
      {0ms, k, false},
      {20ms, 2 * k, false},
      {29ms, 3 * k, false},      // 49 ms since the start
      {1ms, 4 * k, true},        // 50 ms
      {49ms, 5 * k, false},
      {1ms, 6 * k, true},
      {0ms, 6 * k + (1 << 20) - 1, false},
      {0ms, 6 * k + (1 << 20), true},  // a MiB at once
      {10ms, 6 * k + (3 << 20), true},
      {10min, 6 * k + (3 << 20) + k - 1, false},  // long, but not 64 KiB more
      {0ms, 6 * k + (3 << 20) + k, true},
  };
  for (const Step& s : steps) {
    fakeNow += s.after;
    EXPECT_EQ(pacer.Due(s.written), s.due) << s.written;
  }
  // A new item starts both counts afresh.
  fakeNow += 49ms;
  pacer.Start();
  fakeNow += 49ms;
  EXPECT_FALSE(pacer.Due(k));
  fakeNow += 1ms;
  EXPECT_TRUE(pacer.Due(k));
  // A small item whose data came only after a long wait.
  pacer.Start();
  fakeNow += 10min;
  EXPECT_FALSE(pacer.Due(k - 1));
}

}  // namespace
