/*
 * Checks how a settings update is applied and how long an utterance keeps the settings it began
 * with. An update yields either a complete new value or an error, and the old value stays as it
 * was. Each decode job then passes its utterance id and the live settings to a snapshot, which is
 * retaken when the id differs from the stored one. So updates take effect between utterances, not
 * within one.
 */
#include "config/session_config.h"

#include <gtest/gtest.h>

#include "config/utterance_config.h"

namespace rev {
namespace {

using stt::SttMode;

SessionConfig korean_on_usb() {
  return SessionConfig{.languages = {"ko", "en"}, .prompt = "회의록", .fixed_words = {"해바라기"},
                       .device = "USB Mic", .mode = SttMode::kAccurate};
}

TEST(ApplyUpdate, ReplacesAllFourFields) {
  const SessionConfig current = korean_on_usb();
  const auto next = SessionConfig::apply_update(current, SttMode::kAccurate, {"en"}, "minutes",
                                                std::nullopt, {});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, (SessionConfig{.languages = {"en"}, .prompt = "minutes", .fixed_words = {},
                                  .device = std::nullopt, .mode = SttMode::kAccurate}));
  EXPECT_EQ(current, korean_on_usb());
}

// The update carries a new prompt besides the new mode, yet nothing of it is applied: the caller
// gets the error alone and no partly updated value.
TEST(ApplyUpdate, RefusesAModeChangeWhole) {
  const SessionConfig current = korean_on_usb();
  const auto next = SessionConfig::apply_update(current, SttMode::kFast, {"ko", "en"}, "new prompt",
                                                "USB Mic", {"해바라기"});
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), stt::ErrorCode::kModeChangeRequiresRestart);
  EXPECT_EQ(current, korean_on_usb());
}

TEST(ForUtterance, KeepsOneSnapshotPerUtterance) {
  UtteranceConfig snapshot;
  SessionConfig live = korean_on_usb();
  const SessionConfig first = live;

  EXPECT_EQ(UtteranceConfig::for_utterance(snapshot, 1, live), first);
  // Dereferenced unchecked: the mode stays kAccurate, so this update is not refused.
  live = *SessionConfig::apply_update(live, SttMode::kAccurate, {"en"}, "", std::nullopt, {});
  // The utterance being spoken keeps its settings for all its decodes.
  EXPECT_EQ(UtteranceConfig::for_utterance(snapshot, 1, live), first);
  EXPECT_EQ(UtteranceConfig::for_utterance(snapshot, 1, live), first);
  // The next utterance takes the live settings.
  EXPECT_EQ(UtteranceConfig::for_utterance(snapshot, 2, live), live);
  EXPECT_EQ(snapshot.utterance, 2u);

  // A late job of an older utterance gets a fresh snapshot, not its old one.
  const SessionConfig third =
      *SessionConfig::apply_update(live, SttMode::kAccurate, {"ja"}, "", std::nullopt, {});
  // Ids are compared for equality, not order: the snapshot holds 2, so 1 counts as a change
  // although it is lower.
  EXPECT_EQ(UtteranceConfig::for_utterance(snapshot, 1, third), third);
  // Getting third although live was passed shows that the previous call stored its snapshot under
  // id 1.
  EXPECT_EQ(UtteranceConfig::for_utterance(snapshot, 1, live), third);
}

// Whether a snapshot exists must not be judged by the id alone, since 0 is a valid id for the
// first job.
TEST(ForUtterance, FirstJobSnapshotsEvenForIdZero) {
  UtteranceConfig snapshot;
  const SessionConfig live = korean_on_usb();
  EXPECT_EQ(UtteranceConfig::for_utterance(snapshot, 0, live), live);
  ASSERT_TRUE(snapshot.config.has_value());
}

}  // namespace
}  // namespace rev
