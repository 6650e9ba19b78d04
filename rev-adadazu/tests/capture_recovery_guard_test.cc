#include "capture/alsa/recovery_guard.h"

#include <gtest/gtest.h>

#include <chrono>

namespace rev {
namespace {

using std::chrono::milliseconds;

const auto kStart = RecoveryGuard::Clock::time_point() + std::chrono::hours(1);

TEST(RecoveryGuardTest, ARowOfFailuresWithoutAudioEndsTheRecoveries) {
  RecoveryGuard guard;
  // Failing again at once after every recovery, as a dead server's plugin.
  for (int i = 0; i < RecoveryGuard::kMaxInRow; ++i) EXPECT_TRUE(guard.admit_recovery(kStart)) << i;
  EXPECT_FALSE(guard.admit_recovery(kStart));
  EXPECT_EQ(guard.failure_text("Broken pipe"),
            "Broken pipe (again right after 5 recoveries in a row)");

  // Wakes with error flags and nothing to read count in the same row.
  RecoveryGuard mixed;
  EXPECT_TRUE(mixed.admit_recovery(kStart));
  for (int i = 1; i < RecoveryGuard::kMaxInRow; ++i) EXPECT_TRUE(mixed.admit_error_wake()) << i;
  EXPECT_FALSE(mixed.admit_error_wake());
  EXPECT_FALSE(mixed.admit_recovery(kStart + milliseconds(500)));
}

TEST(RecoveryGuardTest, OverrunsWithAudioBetweenThemPassUnlessTooFrequent) {
  // One overrun every 250 ms, each followed by audio, for a minute: a
  // reader that is late now and then.
  RecoveryGuard guard;
  for (int i = 0; i < 240; ++i) {
    ASSERT_TRUE(guard.admit_recovery(kStart + milliseconds(250 * i))) << i;
    guard.period_read();
  }
  // Error wakes between periods never add up either.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(guard.admit_error_wake()) << i;
    guard.period_read();
  }

  // Audio between them, but more than kMaxInWindow within kWindow.
  RecoveryGuard frequent;
  for (int i = 0; i < RecoveryGuard::kMaxInWindow; ++i) {
    ASSERT_TRUE(frequent.admit_recovery(kStart + milliseconds(150 * i))) << i;
    frequent.period_read();
  }
  EXPECT_FALSE(frequent.admit_recovery(kStart + milliseconds(150 * RecoveryGuard::kMaxInWindow)));
  EXPECT_EQ(frequent.failure_text("Broken pipe"), "Broken pipe (10 recoveries within 2 s)");
  // The window moves on: the first ones have left it 2 s later.
  RecoveryGuard later;
  for (int i = 0; i < RecoveryGuard::kMaxInWindow; ++i) {
    ASSERT_TRUE(later.admit_recovery(kStart + milliseconds(150 * i)));
    later.period_read();
  }
  EXPECT_TRUE(later.admit_recovery(kStart + milliseconds(2000)));
}

}  // namespace
}  // namespace rev
