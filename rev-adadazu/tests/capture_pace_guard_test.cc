#include "capture/alsa/pace_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace rev {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr uint32_t kRate = 16000;
constexpr uint64_t kAllowance = 4800;  // a 200 ms buffer and 100 ms

// Reads of `frames` every `every` for `seconds`, after an opening burst:
// when the guard refuses one, the time of that read.
std::optional<double> refused_at(uint64_t burst, uint64_t frames, microseconds every,
                                 double seconds) {
  const auto start = PaceGuard::Clock::time_point() + std::chrono::hours(1);
  PaceGuard guard(kRate, kAllowance, start);
  if (!guard.admit(burst, start)) return 0.0;
  for (auto t = every; std::chrono::duration<double>(t).count() <= seconds; t += every) {
    if (!guard.admit(frames, start + t)) return std::chrono::duration<double>(t).count();
  }
  return std::nullopt;
}

TEST(PaceGuardTest, RealTimeStreamsPassFastOnesFail) {
  // Real time, with the buffer full at the start.
  EXPECT_EQ(refused_at(3200, 160, milliseconds(10), 30), std::nullopt);
  // A reader that was late takes a whole buffer at once, now and then.
  EXPECT_EQ(refused_at(0, 3200, milliseconds(200), 30), std::nullopt);
  // A device clock somewhat fast.
  EXPECT_EQ(refused_at(0, 224, milliseconds(10), 30), std::nullopt);  // 1.4 x
  // Twice real time: the excess passes the allowance after 0.6 s.
  const std::optional<double> twice = refused_at(0, 320, milliseconds(10), 30);
  ASSERT_TRUE(twice.has_value());
  EXPECT_NEAR(*twice, 0.6, 0.015);
  // As fast as it is read: refused once the allowance is used up.
  const std::optional<double> unpaced = refused_at(0, 160, microseconds(5), 30);
  ASSERT_TRUE(unpaced.has_value());
  EXPECT_NEAR(*unpaced, 31 * 5e-6, 1e-9);
  // A burst beyond the allowance, at once.
  EXPECT_EQ(refused_at(kAllowance + 1, 160, milliseconds(10), 1), 0.0);
}

TEST(PaceGuardTest, WindowsStartAfreshEveryTwoSeconds) {
  const auto start = PaceGuard::Clock::time_point() + std::chrono::hours(1);
  PaceGuard guard(kRate, kAllowance, start);
  // 1.6 x real time, which within one window never exceeds 1.5 x plus the
  // allowance, for a minute: windows do not add up.
  for (int i = 1; i <= 6000; ++i) {
    ASSERT_TRUE(guard.admit(256, start + milliseconds(10 * i))) << i;
  }
  // A stall of 10 s, then a burst of what the stall's last window made and
  // the allowance: a new window, which takes no more.
  EXPECT_TRUE(guard.admit(2 * kRate + kAllowance, start + std::chrono::seconds(70)));
  EXPECT_FALSE(guard.admit(160, start + std::chrono::seconds(70)));
  EXPECT_EQ(guard.failure_text(), "delivers faster than real time (2.31 s of audio in 0.00 s)");
}

// A reader held up for 0.4 s across a window's end, on a sound server's
// plugin that kept what it was too late for (more than a device buffer and
// the allowance), takes it all at the next read; a device as fast as it is
// read after the same gap is still refused beyond it.
TEST(PaceGuardTest, AReaderHeldUpAcrossAWindowsEndTakesTheBacklog) {
  for (const bool unpaced : {false, true}) {
    SCOPED_TRACE(unpaced ? "unpaced" : "backlog");
    const auto start = PaceGuard::Clock::time_point() + std::chrono::hours(1);
    PaceGuard guard(kRate, kAllowance, start);
    for (int i = 1; i <= 49; ++i) ASSERT_TRUE(guard.admit(640, start + milliseconds(40 * i)));
    const auto late = start + milliseconds(40 * 49 + 400);
    // 0.4 s held by the server and the period due now.
    EXPECT_TRUE(guard.admit(6400 + 640, late));
    if (unpaced) {
      EXPECT_FALSE(guard.admit(kAllowance, late + microseconds(5)));
    } else {
      for (int i = 1; i <= 100; ++i) ASSERT_TRUE(guard.admit(640, late + milliseconds(40 * i)));
    }
  }
}

}  // namespace
}  // namespace rev
