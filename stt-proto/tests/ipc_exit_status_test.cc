#include "ipc/exit_status.h"

#include <gtest/gtest.h>

#include <string_view>

namespace stt {
namespace {

// The numbers are what the host reads and the texts what it prints beside
// them: both are fixed.
TEST(ExitStatus, EachStatusHasItsNumberAndMeaning) {
  struct Case {
    int status;
    ExitStatus named;
    std::string_view meaning;
  };
  const Case cases[] = {
      {0, kExitNormal, "normal end"},
      {2, kExitBadInput, "command-line error, or a WAV file that cannot be used"},
      {3, kExitModel, "model problem"},
      {4, kExitMicrophone, "microphone problem"},
      {5, kExitGpu, "GPU problem, or a failed warm-up in the WAV run"},
      {5, kExitWavWarmUp, "GPU problem, or a failed warm-up in the WAV run"},
      {6, kExitWarmUp, "failed warm-up in a live start"},
      {7, kExitCpuUnsupported, "the CPU lacks instructions this build needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(static_cast<int>(c.named), c.status);
    EXPECT_EQ(exit_meaning(c.status), c.meaning);
  }
  for (int status : {1, 8, 134, -1}) EXPECT_EQ(exit_meaning(status), "unknown status") << status;
}

}  // namespace
}  // namespace stt
