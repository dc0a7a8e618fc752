// Helper threads stop taking the core from whoever wakes them, but a thread of a real-time or
// idle caller keeps the caller's policy.
#include "cores.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

namespace {

TEST(Cores, RunAsHelperMakesOnlyNormalThreadsBatchThreads) {
  struct Case {
    int before;
    int priority;
    int after;
  };
  for (const Case c : {Case{SCHED_OTHER, 0, SCHED_BATCH}, Case{SCHED_BATCH, 0, SCHED_BATCH},
                       Case{SCHED_IDLE, 0, SCHED_IDLE}, Case{SCHED_FIFO, 1, SCHED_FIFO}}) {
    SCOPED_TRACE(c.before);
    bool set = false;
    int policy = -1;
    std::thread([&] {
      sched_param param{};
      param.sched_priority = c.priority;
      set = pthread_setschedparam(pthread_self(), c.before, &param) == 0;
      engine::RunAsHelper();
      pthread_getschedparam(pthread_self(), &policy, &param);
    }).join();
    if (!set) continue;  // a real-time policy needs a privilege
    EXPECT_EQ(policy, c.after);
  }
}

}  // namespace
