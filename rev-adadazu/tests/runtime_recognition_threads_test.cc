/*
 * Checks the thread count chosen from a request, the core count and GPU use, and that the core
 * count follows the calling thread's affinity.
 */
#include "runtime/recognition_threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "runtime/available_cores.h"

namespace rev {
namespace {

TEST(RecognitionThreadsTest, RequestedCountOrTheCoreRule) {
  struct Case {
    int32_t requested;
    size_t cores;
    bool gpu;
    uint32_t threads;
  };
  // A positive request wins even over fewer cores; zero or less falls to the rule.
  const Case cases[] = {
      {0, 8, false, 4},  {-3, 8, false, 4}, {6, 8, false, 6},  {6, 2, false, 6},
      {0, 3, false, 2},  {0, 1, false, 1},  {0, 0, false, 3},  // unknown: 4 cores
      {0, 8, true, 2},   {-1, 0, true, 2},  {1, 8, true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recognition_threads(c.requested, c.cores, c.gpu), c.threads)
        << "requested " << c.requested << ", " << c.cores << " cores, gpu " << c.gpu;
  }
}

TEST(RecognitionThreadsTest, CoresAreTheAffinityMaskNotTheMachine) {
  size_t seen = 0;
  // Process id 0 means the calling thread, so pinning a short-lived thread leaves the test
  // runner's own affinity alone.
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    seen = available_cores();
  });
  pinned.join();
  EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace rev
