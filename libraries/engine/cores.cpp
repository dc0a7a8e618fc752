#include "cores.h"

#include <pthread.h>
#include <sched.h>

namespace engine {

unsigned AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void RunAsHelper() {
  // Only the wake-up changes: the thread keeps its fair share of the cores. A thread of a
  // real-time (or idle) caller keeps the caller's policy; refused, it stays as it was.
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 || policy != SCHED_OTHER) return;
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
}

}  // namespace engine
