#include "progress_pacer.h"

namespace engine {

void ProgressPacer::Start() {
  lastBytes_ = 0;
  lastTime_ = now_();
}

bool ProgressPacer::Due(std::uint64_t written) {
  const std::uint64_t step = written - lastBytes_;
  if (step < kMinStep) return false;
  // Reading the clock costs some 20 ns, nothing beside a block's decoding and writing.
  const Clock::time_point t = now_();
  if (step < kStep && t - lastTime_ < kInterval) return false;
  lastBytes_ = written;
  lastTime_ = t;
  return true;
}

}  // namespace engine
