// Capture streams on real libasound: what reaches the audio queue from
// paced test microphones, overruns, error wakes and devices that go away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_queue.h"
#include "capture/downmix.h"
#include "capture/alsa/open_input.h"
#include "capture/alsa/recovery_guard.h"
#include "support/alsa_config.h"
#include "support/stderr_capture.h"
#include "support/test_audio.h"
#include "support/test_mics.h"

namespace rev {
namespace {

using std::chrono::milliseconds;
using testing::AlsaConfig;
using testing::TestMic;
using Status = AudioReceiver::Status;

// The stream is a temporary, so the file exists and is closed when the statement ends. The test
// microphones take the appearance of such a file as their cue to fail or overrun.
void touch(const std::string& path) { std::ofstream(path).put('x'); }

// Everything queued within `time`, entries kept apart.
std::vector<std::vector<float>> collect(AudioReceiver& receiver, milliseconds time) {
  // Runs for the whole time even when nothing comes, so an empty result means silence throughout.
  // Empty entries are kept as well, because they are the failure signal.
  std::vector<std::vector<float>> entries;
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    AudioReceiver::Received got = receiver.receive(milliseconds(10));
    if (got.status == Status::kEntry) entries.push_back(std::move(got.samples));
  }
  return entries;
}

std::vector<float> joined(const std::vector<std::vector<float>>& entries) {
  std::vector<float> all;
  for (const auto& e : entries) all.insert(all.end(), e.begin(), e.end());
  return all;
}

// A source of `frames` frames for a mic, with its expected mono form.
template <typename T>
std::vector<float> make_source(const std::string& path, size_t frames, unsigned channels,
                               T (*sample)(size_t i)) {
  // The index runs over interleaved samples, not frames: with two channels, frame 5 is made of
  // sample(10) and sample(11). The expected signal comes from the same downmix of the same data,
  // which is why the tests can compare floats exactly.
  std::vector<T> raw(frames * channels);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = sample(i);
  testing::write_raw(path, raw);
  return downmix<T>(raw, channels);
}

TEST(CaptureStreamTest, DeliversEveryFormatAsMonoAtTheDeviceRate) {
  AlsaConfig config;
  const std::string dir = config.dir().path().string();
  struct Case {
    TestMic mic;
    std::vector<float> want;
    size_t period;  // about 40 ms
  };
  std::vector<Case> cases;
  cases.push_back({{.name = "s16", .format = "S16_LE", .rate = 48000, .channels = 2,
                    .source = dir + "/s16.raw"},
                   make_source<int16_t>(dir + "/s16.raw", 7680, 2,
                                        [](size_t i) { return int16_t((i % 2 ? -3 : 7) * (i % 4000)); }),
                   1920});
  cases.push_back({{.name = "f32", .format = "FLOAT_LE", .rate = 16000, .channels = 1,
                    .source = dir + "/f32.raw"},
                   make_source<float>(dir + "/f32.raw", 2560, 1,
                                      [](size_t i) { return float(std::sin(0.01 * i)); }),
                   640});
  cases.push_back({{.name = "s32", .format = "S32_LE", .rate = 44100, .channels = 2,
                    .source = dir + "/s32.raw"},
                   make_source<int32_t>(dir + "/s32.raw", 7056, 2,
                                        [](size_t i) { return int32_t(i * 40503u); }),
                   1764});
  cases.push_back({{.name = "u16", .format = "U16_LE", .rate = 16000, .channels = 3,
                    .source = dir + "/u16.raw"},
                   make_source<uint16_t>(dir + "/u16.raw", 2560, 3,
                                         [](size_t i) { return uint16_t(i * 13); }),
                   640});
  std::string text = testing::plugin_type();
  for (const Case& c : cases) text += testing::pcm(c.mic);
  config.write(text);
  config.use();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.mic.name);
    auto [sender, receiver] = make_audio_queue();
    OpenResult opened = open_input(c.mic.name, sender);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->sample_rate, c.mic.rate);
    // The source lasts four periods; the device then delivers nothing more.
    const auto entries = collect(receiver, milliseconds(500));
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) EXPECT_EQ(e.size(), c.period);
    EXPECT_EQ(joined(entries), c.want);
  }
}

// A device that returns fewer frames than a read asks for: only the frames
// it returned are handed on, so the stream carries exactly what was played.
TEST(CaptureStreamTest, ShortReadsHandOnExactlyTheFramesRead) {
  AlsaConfig config;
  const std::string source = config.dir().file("ramp.raw");
  const std::vector<float> want = make_source<int16_t>(
      source, 4800, 2, [](size_t i) { return int16_t(i % 2 ? -(int(i) % 3000) : int(i) % 5000); });
  config.write(testing::plugin_type() + testing::pcm({.name = "short", .format = "S16_LE",
                                                      .rate = 16000, .channels = 2,
                                                      .source = source, .at_end = "silence",
                                                      .short_reads = 37}));
  config.use();
  auto [sender, receiver] = make_audio_queue();
  OpenResult opened = open_input("short", sender);
  ASSERT_TRUE(opened) << opened.error().message;
  const auto entries = collect(receiver, milliseconds(700));
  std::vector<float> heard = joined(entries);
  ASSERT_GT(heard.size(), want.size());
  // After the source the device delivers digital silence.
  EXPECT_TRUE(std::all_of(heard.begin() + want.size(), heard.end(), [](float x) { return x == 0; }));
  heard.resize(want.size());
  EXPECT_EQ(heard, want);
  EXPECT_TRUE(std::ranges::any_of(entries, [](const auto& e) { return e.size() == 37; }));
}

class FailingMicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.write(testing::plugin_type() +
                  testing::pcm({.name = "mic", .format = "S16_LE", .rate = 16000, .channels = 1,
                                .at_end = "silence", .fail_file = fail_, .xrun_file = xrun_,
                                .error_file = error_}));
    config_.use();
  }

  // Waits for the next buffer queued after `after`; false when none comes
  // within `timeout` or the stream failed.
  static bool audio_after(AudioReceiver& receiver, std::chrono::steady_clock::time_point after,
                          milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      AudioReceiver::Received got = receiver.receive(milliseconds(10));
      if (got.status != Status::kEntry) continue;
      if (got.samples.empty()) return false;
      if (got.at > after) return true;
    }
    return false;
  }

  AlsaConfig config_;
  const std::string fail_ = config_.dir().file("fail");
  const std::string xrun_ = config_.dir().file("xrun");
  const std::string error_ = config_.dir().file("error");
};

TEST_F(FailingMicTest, AnOverrunIsRecoveredWithoutAnError) {
  auto [sender, receiver] = make_audio_queue();
  testing::StderrCapture err;
  OpenResult opened = open_input("mic", sender);
  ASSERT_TRUE(opened) << opened.error().message;
  collect(receiver, milliseconds(100));
  touch(xrun_);
  collect(receiver, milliseconds(100));
  const auto after = collect(receiver, milliseconds(400));
  EXPECT_GE(after.size(), 5u);  // of ten 40 ms periods
  for (const auto& e : after) EXPECT_FALSE(e.empty());
  EXPECT_FALSE(receiver.take_failure(0));
  EXPECT_EQ(err.text(), "");

  opened->stream.reset();  // capture stops with the stream
  collect(receiver, milliseconds(10));
  EXPECT_TRUE(collect(receiver, milliseconds(100)).empty());
}

// Overruns, each followed by audio, however many of them: only a row of
// recoveries with nothing read between them ends the stream.
TEST_F(FailingMicTest, OverrunsWithAudioBetweenThemKeepTheStreamGoing) {
  auto [sender, receiver] = make_audio_queue();
  testing::StderrCapture err;
  OpenResult opened = open_input("mic", sender);
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(audio_after(receiver, std::chrono::steady_clock::now(), milliseconds(2000)));
  // More than a row's worth, fewer than the window allows.
  static_assert(RecoveryGuard::kMaxInRow + 2 < RecoveryGuard::kMaxInWindow);
  for (int i = 0; i < RecoveryGuard::kMaxInRow + 2; ++i) {
    SCOPED_TRACE(i);
    touch(xrun_);
    const auto until = std::chrono::steady_clock::now() + milliseconds(2000);
    while (std::filesystem::exists(xrun_) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    ASSERT_FALSE(std::filesystem::exists(xrun_)) << "the overrun was never taken";
    // Taken at the stream's look at the device: whatever is queued after
    // now was read after the recovery.
    ASSERT_TRUE(audio_after(receiver, std::chrono::steady_clock::now(), milliseconds(2000)))
        << err.text();
  }
  EXPECT_FALSE(receiver.take_failure(0));
  EXPECT_EQ(err.text(), "");
}

// A running stream whose wakes all carry error flags with nothing to read
// would poll on for ever: after a row of them it fails.
TEST_F(FailingMicTest, ARowOfErrorWakesWithNothingToReadFailsTheStream) {
  auto [sender, receiver] = make_audio_queue();
  testing::StderrCapture err;
  OpenResult opened = open_input("mic", sender);
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(audio_after(receiver, std::chrono::steady_clock::now(), milliseconds(2000)));
  touch(error_);
  ASSERT_TRUE(err.wait_for("input stream error", milliseconds(3000)));
  EXPECT_EQ(err.text(),
            "[REV-ADADAZU] input stream error: error flags on every wake, and nothing to read\n");
  EXPECT_TRUE(receiver.take_failure(0));
}

TEST_F(FailingMicTest, ADeviceThatGoesAwayIsReportedOnce) {
  auto [sender, receiver] = make_audio_queue();
  testing::StderrCapture err;
  OpenResult opened = open_input("mic", sender);
  ASSERT_TRUE(opened) << opened.error().message;
  collect(receiver, milliseconds(100));
  touch(fail_);
  ASSERT_TRUE(err.wait_for("input stream error", milliseconds(2000)));
  const auto entries = collect(receiver, milliseconds(200));
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(entries.back().empty());  // the failure signal, and nothing after it
  EXPECT_TRUE(receiver.take_failure(0));
  EXPECT_EQ(err.text(), "[REV-ADADAZU] input stream error: No such device\n");
}

TEST_F(FailingMicTest, TheFailureFlagSurvivesAFullQueue) {
  auto [sender, receiver] = make_audio_queue();
  testing::StderrCapture err;
  OpenResult opened = open_input("mic", sender);
  ASSERT_TRUE(opened) << opened.error().message;
  std::this_thread::sleep_for(milliseconds(3200));  // some 80 buffers, 64 of them kept
  touch(fail_);
  ASSERT_TRUE(err.wait_for("input stream error", milliseconds(2000)));
  const auto entries = collect(receiver, milliseconds(100));
  EXPECT_EQ(entries.size(), kAudioQueueEntries);
  for (const auto& e : entries) EXPECT_FALSE(e.empty());  // the signal was lost ...
  EXPECT_TRUE(receiver.take_failure(0));                    // ... the flag was not
}

}  // namespace
}  // namespace rev
