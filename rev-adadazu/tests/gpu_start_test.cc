// Live starts with the GPU requested, in process, on Mesa's software Vulkan
// device as GPU 0 (tests/support/scripted_gpu.h): a GPU that cannot be
// brought up, and a warm-up that fails on it.
#include "runtime/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/gpu_device.h"
#include "support/runtime_test_support.h"
#include "support/scripted_gpu.h"
#include "support/scripted_whisper.h"

namespace rev {
namespace {

nlohmann::json state(const char* state, const nlohmann::json& message,
                     const nlohmann::json& code = nullptr) {
  return {{"event", "state"}, {"state", state}, {"deviceName", nullptr},
          {"message", message}, {"code", code}};
}

std::optional<int> start_on_gpu(const testing::EventLog& events) {
  Session session(events.out());
  return session.handle(testing::start_command(0, true));
}

class GpuStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gpu_available()) << "the software Vulkan device is not offered";
    testing::quiet_library_logs();
  }
  testing::ScriptedWhisper script_;
  testing::ScriptedGpu gpu_;
};

// whisper.cpp would quietly decode on the CPU; the start fails instead, with
// the backend's reason, before any model is loaded.
TEST_F(GpuStartTest, AGpuThatCannotBeBroughtUpFailsTheStart) {
  struct Case {
    testing::GpuInitFault fault;
    const char* reason;  // what the message ends with
  };
  for (const Case& c :
       {Case{testing::GpuInitFault::kNull, "cannot be initialised"},
        Case{testing::GpuInitFault::kThrow,
             "cannot be initialised: vk::createDevice: ErrorInitializationFailed"}}) {
    SCOPED_TRACE(c.reason);
    testing::fault_gpu_init(c.fault);
    testing::EventLog events;
    ::testing::internal::CaptureStderr();
    const std::optional<int> status = start_on_gpu(events);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 5);
    const std::vector<nlohmann::json> seen = events.events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], state("starting", "loading model"));
    const std::string message = seen[1]["message"];
    EXPECT_EQ(seen[1], state("error", message, "gpu_init_failed"));
    EXPECT_TRUE(message.starts_with("GPU Vulkan0 (llvmpipe")) << message;
    EXPECT_TRUE(message.ends_with(c.reason)) << message;
    EXPECT_NE(err.find("[REV-ADADAZU] start failed: GpuInitFailed " + message + "\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(testing::last_run_params().has_value()) << "the model ran";
  }
}

// With a GPU present the request decodes by the GPU's rules (two threads,
// an encoder context of at least 512), and a warm-up that fails there is
// the GPU's failure.
TEST_F(GpuStartTest, AFailedWarmUpOnTheGpuIsTheGpusFailure) {
  testing::fail_next_decodes(1, 7);
  testing::EventLog events;
  ::testing::internal::CaptureStderr();
  const std::optional<int> status = start_on_gpu(events);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 5);
  EXPECT_EQ(events.events().back(),
            state("error", "warm-up failed: decode failed: FailedToEncode", "gpu_init_failed"));
  const std::optional<testing::RunParams> run = testing::last_run_params();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->n_threads, 2);
  EXPECT_EQ(run->audio_ctx, 512);
  EXPECT_NE(err.find("decoding on the GPU: vulkan llvmpipe"), std::string::npos) << err;
  EXPECT_EQ(err.find("no GPU device is present"), std::string::npos) << err;
}

}  // namespace
}  // namespace rev
