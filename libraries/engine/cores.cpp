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
  // Only the wake-up changes: the thread keeps its fair share of the cores. Refused (a
  // real-time caller, a policy that forbids it), it stays as it was.
  const sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
}

}  // namespace engine
