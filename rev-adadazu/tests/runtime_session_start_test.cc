// A live start whose warm-up fails, in process, with the recogniser's run
// made to fail (tests/support/scripted_whisper.h).
#include "runtime/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/gpu_device.h"
#include "runtime/available_cores.h"
#include "runtime/recognition_threads.h"
#include "support/runtime_test_support.h"
#include "support/scripted_whisper.h"

namespace rev {
namespace {

nlohmann::json starting(const char* message) {
  return {{"event", "state"}, {"state", "starting"}, {"deviceName", nullptr},
          {"message", message}, {"code", nullptr}};
}

// Starts a session in fast mode on the test models, with its warm-up made to
// fail after the first run, and returns the start's exit status.
std::optional<int> start_failing_warm_up(const testing::EventLog& events, int threads,
                                         bool use_gpu) {
  testing::fail_next_decodes(1, 7);
  Session session(events.out());
  return session.handle(testing::start_command(threads, use_gpu));
}

// The code and the exit status say where the fault lies: with the GPU
// requested, in the GPU; without, in the recogniser.
TEST(SessionStartTest, AFailedWarmUpIsReportedWithTheCodeAndStatusOfItsKind) {
  struct Case {
    bool use_gpu;
    const char* code;
    const char* program;
    int status;
  };
  for (const Case& c : {Case{false, "decode_failed", "DecodeFailed", 6},
                        Case{true, "gpu_init_failed", "GpuInitFailed", 5}}) {
    SCOPED_TRACE(c.code);
    testing::quiet_library_logs();
    testing::ScriptedWhisper script;
    testing::EventLog events;
    ::testing::internal::CaptureStderr();
    const std::optional<int> status = start_failing_warm_up(events, 1, c.use_gpu);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string message = "warm-up failed: decode failed: FailedToEncode";
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(events.events(),
              (std::vector<nlohmann::json>{
                  starting("loading model"), starting("warming up"),
                  {{"event", "state"}, {"state", "error"}, {"deviceName", nullptr},
                   {"message", message}, {"code", c.code}}}));
    EXPECT_NE(err.find(std::string("[REV-ADADAZU] start failed: ") + c.program + " " + message +
                       "\n"),
              std::string::npos)
        << err;
  }
}

// Without a GPU (ggml offers none here) a start with the GPU requested keeps
// the GPU's failure code and status, but decodes with the CPU's thread
// count and encoder context, and says so once.
TEST(SessionStartTest, AGpuRequestWithoutAGpuDecodesByTheCpuRules) {
  if (gpu_available()) GTEST_SKIP() << "a GPU is available";
  testing::quiet_library_logs();
  testing::ScriptedWhisper script;
  testing::EventLog events;
  ::testing::internal::CaptureStderr();
  // The start ends after the warm-up's run.
  const std::optional<int> status = start_failing_warm_up(events, 0, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 5);
  EXPECT_EQ(events.events().back()["code"], "gpu_init_failed");
  const std::optional<testing::RunParams> run = testing::last_run_params();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->n_threads, static_cast<int>(recognition_threads(0, available_cores(), false)));
  EXPECT_EQ(run->audio_ctx, 256);  // one second of warm-up; 512 by the GPU's rules
  EXPECT_EQ(testing::count(err, "GPU requested, but no GPU device is present: decoding on the CPU\n"),
            1u)
      << err;
}

}  // namespace
}  // namespace rev
