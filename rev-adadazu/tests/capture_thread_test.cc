// The capture thread on real libasound: a paced test microphone reaching the
// bus, device changes, stream failures and reopening.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <unordered_map>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "capture/capture_thread.h"
#include "support/alsa_config.h"
#include "support/stderr_capture.h"
#include "support/test_audio.h"
#include "support/test_mics.h"

namespace rev {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing::AlsaConfig;
using testing::TestMic;

void touch(const std::string& path) { std::ofstream(path).put('x'); }

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A capture thread on ALSA and its shared inputs.
struct Capture {
  explicit Capture(std::optional<std::string> wanted_name, InputLayer& layer = alsa_input_layer())
      : wanted(std::make_shared<WantedDevice>(std::move(wanted_name))) {
    auto [sender, receiver] = make_capture_event_queue();
    events.emplace(std::move(receiver));
    thread = spawn_capture(bus, stop, std::move(sender), wanted, layer, CaptureTiming{});
  }
  ~Capture() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }

  // The next event, which must come within `timeout`.
  CaptureEvent next_event(milliseconds timeout) {
    CaptureEventReceiver::Received got = events->receive(timeout);
    EXPECT_EQ(got.status, CaptureEventReceiver::Status::kEvent) << "no capture event in time";
    return got.event;
  }
  // The device name of the next event, which must be of type E.
  template <typename E>
  std::string expect(milliseconds timeout = milliseconds(3000)) {
    const CaptureEvent event = next_event(timeout);
    if (!std::holds_alternative<E>(event)) {
      ADD_FAILURE() << "unexpected capture event " << event.index();
      return "";
    }
    return std::get<E>(event).device_name;
  }
  bool wait_until(const std::function<bool()>& done, milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  std::shared_ptr<AudioBus> bus = AudioBus::create(AudioBus::kSessionSeconds);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WantedDevice> wanted;
  std::optional<CaptureEventReceiver> events;
  std::thread thread;
};

// Silent 16 kHz mono microphones that keep running.
TestMic quiet_mic(const std::string& name) {
  return {.name = name, .format = "S16_LE", .rate = 16000, .channels = 1, .at_end = "silence"};
}

TEST(CaptureThreadTest, APacedMicrophoneReachesTheBusAtSixteenKilohertz) {
  AlsaConfig config;
  const std::vector<float> speech =
      testing::read_wav_mono16(std::string(REV_TEST_DATA_DIR) + "/en_meeting.wav");
  std::vector<float> at48 = testing::convert_rate(speech, 16000, 48000);
  // Whole 40 ms periods that also make whole converter blocks: nothing is
  // left pending, so the bus misses only what the converter holds back.
  at48.resize(at48.size() / 15360 * 15360);
  const std::string source = config.dir().file("speech.raw");
  testing::write_raw(source, testing::to_s16_frames(at48, 2));
  config.write(testing::plugin_type() + testing::pcm({.name = "mic48", .format = "S16_LE",
                                                      .rate = 48000, .channels = 2,
                                                      .source = source}));
  config.use();

  testing::StderrCapture err;  // gain lines
  Capture capture("mic48");
  EXPECT_EQ(capture.expect<CaptureOpened>(), "mic48");
  // The source plays in real time, then the device delivers nothing more.
  const double fed = at48.size() / 3.0;
  uint64_t head = 0;
  capture.wait_until(
      [&] {
        const uint64_t now = capture.bus->head();
        const bool settled = now == head && now > 0;
        head = now;
        return settled && now > fed - 1024.0 / 3.0;
      },
      milliseconds(8000));
  std::this_thread::sleep_for(milliseconds(300));
  head = capture.bus->head();
  EXPECT_LE(head, fed);
  EXPECT_GT(head, fed - 1024.0 / 3.0);

  std::vector<float> bus_audio;
  {
    auto guard = capture.bus->lock();
    bus_audio = guard.ring()->slice(0, head).value();
  }
  const std::vector<double> heard = testing::rms_envelope_db(bus_audio, 1600);
  const std::vector<double> spoken = testing::rms_envelope_db(speech, 1600);
  EXPECT_GE(heard.size() + 1, spoken.size());
  EXPECT_GT(testing::correlation(heard, spoken), 0.95);
  EXPECT_NE(capture.bus->gain(), 1.0f);  // the gain control levelled the speech

  capture.stop->store(true);
  capture.thread.join();
  EXPECT_EQ(capture.events->receive(milliseconds(100)).status,
            CaptureEventReceiver::Status::kClosed);
}

TEST(CaptureThreadTest, FollowsTheWantedDevice) {
  AlsaConfig config(testing::plugin_type() + testing::pcm(quiet_mic("A")) +
                    testing::pcm(quiet_mic("B")) + testing::default_is("B"));
  config.use();
  Capture capture("A");
  EXPECT_EQ(capture.expect<CaptureOpened>(), "A");

  // Taken up at once; the bound only catches a change never noticed in
  // time.
  auto changed = Clock::now();
  capture.wanted->set("B");
  EXPECT_EQ(capture.expect<CaptureReopened>(milliseconds(4000)), "B");
  EXPECT_LT(seconds_since(changed), 2.5);

  changed = Clock::now();
  capture.wanted->set(std::nullopt);
  EXPECT_EQ(capture.expect<CaptureReopened>(milliseconds(4000)), "default");
  EXPECT_LT(seconds_since(changed), 2.5);
}

TEST(CaptureThreadTest, AWantedDeviceThatAppearsLaterIsTakenUp) {
  const std::string base = testing::plugin_type() + testing::pcm(quiet_mic("D")) +
                           testing::default_is("D");
  AlsaConfig config(base);
  config.use();
  testing::StderrCapture err;
  Capture capture("A");
  EXPECT_EQ(capture.expect<CaptureOpened>(), "default");
  EXPECT_EQ(err.text(), "[REV-ADADAZU] input device \"A\" not found, using default\n");

  std::this_thread::sleep_for(milliseconds(300));
  const auto plugged = Clock::now();
  config.write(base + testing::pcm(quiet_mic("A")));
  EXPECT_EQ(capture.expect<CaptureReopened>(milliseconds(4000)), "A");
  EXPECT_LT(seconds_since(plugged), 3.5);
}

// A recording whose every stretch of kCodeWord samples tells where in it
// the stretch lies: the signs of a pseudo-random sequence at 0.05 of full
// scale. The gain control changes levels, never signs, so the bus shows
// sample by sample what of the recording reached it.
constexpr size_t kCodeWord = 64;
std::vector<float> position_code(size_t n) {
  std::vector<float> code(n);
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (float& v : code) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    v = (state & 1) != 0 ? 0.05f : -0.05f;
  }
  return code;
}

uint64_t code_word(std::span<const float> x) {
  uint64_t word = 0;
  for (float v : x.first(kCodeWord)) word = word << 1 | (v > 0.0f ? 1 : 0);
  return word;
}

// The jumps in what reached the bus: walking it in 10 ms steps, each step
// whose stretch is found in the recording gives (recording position − bus
// position); a change of it is a jump, positive for recording left out,
// negative for recording heard twice. No jump on a continuous timeline.
std::vector<int64_t> timeline_jumps(const std::vector<float>& code,
                                    const std::vector<float>& heard) {
  std::unordered_map<uint64_t, size_t> where;
  for (size_t i = 0; i + kCodeWord <= code.size(); ++i) where.emplace(code_word({&code[i], kCodeWord}), i);
  std::vector<int64_t> jumps;
  std::optional<int64_t> lag;
  for (size_t p = 0; p + kCodeWord <= heard.size(); p += 160) {
    const std::span<const float> stretch(&heard[p], kCodeWord);
    if (std::ranges::any_of(stretch, [](float v) { return v == 0.0f; })) continue;  // no code
    const auto found = where.find(code_word(stretch));
    if (found == where.end()) continue;  // across a splice
    const int64_t now = static_cast<int64_t>(found->second) - static_cast<int64_t>(p);
    if (lag && now != *lag) jumps.push_back(now - *lag);
    lag = now;
  }
  return jumps;
}

// Microphones that hear the same recording in step, at 16 kHz mono so the
// bus holds the recording's own samples.
struct InStepMics {
  explicit InStepMics(size_t seconds) : code(position_code(seconds * 16000)) {
    testing::write_raw(source, testing::to_s16_frames(code, 1));
  }
  TestMic mic(const std::string& name) const {
    return {.name = name, .format = "S16_LE", .rate = 16000, .channels = 1, .source = source,
            .at_end = "silence", .epoch_file = epoch};
  }
  AlsaConfig config;
  std::vector<float> code;
  std::string source = config.dir().file("code.raw");
  std::string epoch = config.dir().file("epoch");
};

// Everything the bus holds.
std::vector<float> everything_on(AudioBus& bus) {
  auto guard = bus.lock();
  return guard.ring()->slice(guard.ring()->oldest(), guard.ring()->written()).value();
}

// One switch between microphones in step: capture on `first`, after 0.6 s
// want `next`, and stop 0.4 s after the switch was made.
struct Switched {
  std::string reopened_on;      // the name the switch reported
  std::vector<int64_t> jumps;   // in what reached the bus (timeline_jumps)
};
Switched switch_once(const InStepMics& mics, const std::string& first, const std::string& next) {
  Capture capture(first);
  EXPECT_EQ(capture.expect<CaptureOpened>(), first);
  std::this_thread::sleep_for(milliseconds(600));
  capture.wanted->set(next);
  Switched result;
  result.reopened_on = capture.expect<CaptureReopened>(milliseconds(4000));
  std::this_thread::sleep_for(milliseconds(400));
  capture.stop->store(true);
  capture.thread.join();
  result.jumps = timeline_jumps(mics.code, everything_on(*capture.bus));
  return result;
}

// Switching between two microphones that hear the same voice loses none
// of it and repeats none: the bus is the recording as the wall clock ran,
// to within a small part of a capture period at each switch; and each
// switch is taken up at once and announced once.
TEST(CaptureThreadTest, SwitchesBetweenMicrophonesInStepKeepTheTimelineWhole) {
  InStepMics mics(10);
  mics.config.write(testing::plugin_type() + testing::pcm(mics.mic("A")) +
                    testing::pcm(mics.mic("B")));
  mics.config.use();
  Capture capture("A");
  EXPECT_EQ(capture.expect<CaptureOpened>(), "A");
  std::this_thread::sleep_for(milliseconds(600));
  const char* order[] = {"B", "A", "B", "A"};
  for (const char* next : order) {
    const auto changed = Clock::now();
    capture.wanted->set(next);
    EXPECT_EQ(capture.expect<CaptureReopened>(milliseconds(4000)), next);
    EXPECT_LT(seconds_since(changed), 2.5);  // only a change never noticed in time
    std::this_thread::sleep_for(milliseconds(400));
  }
  EXPECT_EQ(capture.events->receive(milliseconds(100)).status,
            CaptureEventReceiver::Status::kTimeout);
  capture.stop->store(true);
  capture.thread.join();

  const std::vector<float> heard = everything_on(*capture.bus);
  ASSERT_GT(heard.size(), 16000u * 2);
  const std::vector<int64_t> jumps = timeline_jumps(mics.code, heard);
  EXPECT_LE(jumps.size(), std::size(order)) << ::testing::PrintToString(jumps);
  // Nothing beyond one capture period (640 samples) left out, nor half of
  // one heard twice (the old and the new stream overlap by 450 to 510
  // samples here, which the switch cuts).
  for (int64_t jump : jumps) {
    EXPECT_LE(jump, 640) << ::testing::PrintToString(jumps);
    EXPECT_GE(jump, -320) << ::testing::PrintToString(jumps);
  }
}

// A switch to a device that cannot be opened (another program holds it)
// takes the default as the stand-in, with the usual line, and the old
// stream keeps feeding the bus while the stand-in is slow to start.
TEST(CaptureThreadTest, TheOldStreamFeedsUntilTheStandInDelivers) {
  InStepMics mics(8);
  TestMic held = mics.mic("B");
  held.lock = mics.config.dir().file("b.lock");
  TestMic slow = mics.mic("D");
  slow.start_delay_ms = 600;
  mics.config.write(testing::plugin_type() + testing::pcm(mics.mic("A")) + testing::pcm(held) +
                    testing::pcm(slow) + testing::default_is("D"));
  mics.config.use();
  const int holder = ::open(held.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);  // as another program's open would

  testing::StderrCapture err;
  const Switched switched = switch_once(mics, "A", "B");
  ::close(holder);
  EXPECT_EQ(switched.reopened_on, "default");
  EXPECT_EQ(err.count("[REV-ADADAZU] input device \"B\" cannot be opened (Device or resource "
                      "busy), using default\n"),
            1u)
      << err.text();
  ASSERT_LE(switched.jumps.size(), 1u) << ::testing::PrintToString(switched.jumps);
  for (int64_t jump : switched.jumps) {
    EXPECT_LE(jump, 640);
    EXPECT_GE(jump, -320);
  }
}

// Two names of one sound card that allows one open at a time, the default
// among them: the other name cannot open beside the current one, nor can
// the default stand in, so the current stream is closed first and the new
// one opened at once; the hole is that open's, not a reopen delay's.
TEST(CaptureThreadTest, ADeviceThatAllowsOneOpenIsSwitchedByClosingFirst) {
  InStepMics mics(8);
  TestMic card = mics.mic("card");
  card.lock = mics.config.dir().file("card.lock");
  TestMic other_name = card;
  other_name.name = "card, other name";
  mics.config.write(testing::plugin_type() + testing::pcm(card) + testing::pcm(other_name) +
                    testing::default_is("card"));
  mics.config.use();
  testing::StderrCapture err;
  const Switched switched = switch_once(mics, "card", "card, other name");
  EXPECT_EQ(switched.reopened_on, "card, other name");
  EXPECT_EQ(err.count("[REV-ADADAZU] switch to \"card, other name\" failed: default input config: "
                      "Device or resource busy; closing \"card\" first\n"),
            1u)
      << err.text();
  EXPECT_EQ(err.count("reopen failed"), 0u) << err.text();
  ASSERT_EQ(switched.jumps.size(), 1u) << ::testing::PrintToString(switched.jumps);
  EXPECT_GT(switched.jumps[0], 0);
  EXPECT_LT(switched.jumps[0], 8000);  // well under the 1 s delay of a failed stream's reopen
}

// 0.3 s of room noise, then a steady voice-like tone of `seconds` that the
// gain control lifts, at 16 kHz.
constexpr size_t kRoomNoiseSamples = 4800;
std::vector<float> voice_after_room_noise(int seconds) {
  std::vector<float> signal;
  uint32_t seed = 1;
  for (size_t i = 0; i < kRoomNoiseSamples; ++i) {
    seed = seed * 1664525u + 1013904223u;
    signal.push_back(0.0017f * (static_cast<float>(seed >> 8) / float(1 << 24) * 2.0f - 1.0f));
  }
  for (int i = 0; i < 16000 * seconds; ++i) {
    signal.push_back(0.028f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * i / 16000.0)));
  }
  return signal;
}

TEST(CaptureThreadTest, AStreamFailureReopensWithAFreshGainControl) {
  AlsaConfig config;
  const std::vector<float> signal = voice_after_room_noise(3);
  const std::string source = config.dir().file("voice.raw");
  testing::write_raw(source, testing::to_s16_frames(signal, 1));
  const std::string fail = config.dir().file("fail");
  config.write(testing::plugin_type() + testing::pcm({.name = "mic", .format = "S16_LE",
                                                      .rate = 16000, .channels = 1,
                                                      .source = source, .at_end = "silence",
                                                      .fail_file = fail}));
  config.use();
  testing::StderrCapture err;
  Capture capture("mic");
  EXPECT_EQ(capture.expect<CaptureOpened>(), "mic");
  ASSERT_TRUE(capture.wait_until([&] { return capture.bus->gain() > 1.5f; }, milliseconds(3000)));

  touch(fail);
  ASSERT_TRUE(err.wait_for("input stream error", milliseconds(1000)));
  const uint64_t head_at_failure = capture.bus->head();
  EXPECT_EQ(capture.expect<CaptureReopened>(milliseconds(2500)), "mic");
  ASSERT_TRUE(capture.wait_until([&] { return capture.bus->head() >= head_at_failure + 320; },
                                 milliseconds(1000)));
  EXPECT_EQ(capture.bus->gain(), 1.0f);  // the new stream starts with room noise again
  EXPECT_EQ(err.count("[REV-ADADAZU] input stream error: No such device\n"), 1u);
}

// The sound server behind the device dies: its plugin's stream overruns
// again right after every recovery, and opens fail meanwhile. The stream
// gives up after a few recoveries, the outage is reported once, and the
// stream comes back with the server.
TEST(CaptureThreadTest, AStreamThatFailsAfterEveryRecoveryIsReopenedOnceTheServerIsBack) {
  AlsaConfig config;
  const std::string away = config.dir().file("away");
  TestMic mic = quiet_mic("server");
  mic.away_file = away;
  config.write(testing::plugin_type() + testing::pcm(mic) + testing::default_is("server"));
  config.use();
  testing::StderrCapture err;
  Capture capture(std::nullopt);
  EXPECT_EQ(capture.expect<CaptureOpened>(), "default");
  ASSERT_TRUE(capture.wait_until([&] { return capture.bus->head() > 1600; }, milliseconds(3000)));

  touch(away);
  const CaptureEvent outage = capture.next_event(milliseconds(4000));
  ASSERT_TRUE(std::holds_alternative<CaptureUnavailable>(outage)) << outage.index();
  EXPECT_EQ(std::get<CaptureUnavailable>(outage).message, "default input config: Host is down");
  EXPECT_EQ(err.count("[REV-ADADAZU] input stream error: Broken pipe (again right after 5 "
                      "recoveries in a row)\n"),
            1u)
      << err.text();

  std::filesystem::remove(away);
  const uint64_t head_while_away = capture.bus->head();
  EXPECT_EQ(capture.expect<CaptureReopened>(milliseconds(5000)), "default");
  EXPECT_TRUE(capture.wait_until([&] { return capture.bus->head() > head_while_away + 1600; },
                                 milliseconds(3000)));
  EXPECT_EQ(err.count("input stream error"), 1u) << err.text();
}

// A device that delivers as fast as it is read (as ALSA's null device
// does) would move the timeline ahead of the clock: its stream fails with
// one error line, what it delivered beyond the pace never reaches the bus,
// and the usual reopen follows.
TEST(CaptureThreadTest, AStreamFasterThanRealTimeFailsAndIsReopened) {
  TestMic mic = quiet_mic("racing");
  mic.unpaced = true;
  AlsaConfig config(testing::plugin_type() + testing::pcm(mic));
  config.use();
  testing::StderrCapture err;
  Capture capture("racing");
  EXPECT_EQ(capture.expect<CaptureOpened>(), "racing");
  const auto opened = Clock::now();
  const std::string line = "[REV-ADADAZU] input stream error: delivers faster than real time (";
  ASSERT_TRUE(err.wait_for(line, milliseconds(2000)));
  std::this_thread::sleep_for(milliseconds(300));  // within the reopen delay
  EXPECT_EQ(err.count(line), 1u) << err.text();
  // At most 1.5 x the time since the open, with a buffer and 100 ms of
  // allowance, however fast the device is.
  EXPECT_LE(capture.bus->head(), 1.5 * 16000 * seconds_since(opened) + 4800);
  EXPECT_EQ(capture.expect<CaptureReopened>(milliseconds(3000)), "racing");
}

// One infinite or NaN sample from a float microphone 0.5 s into the voice
// counts as silence: the gain control goes on levelling the voice after it
// and nothing but finite samples reaches the bus.
TEST(CaptureThreadTest, ANonFiniteSampleOfAFloatMicrophoneIsSilence) {
  AlsaConfig config;
  const size_t bad_at = kRoomNoiseSamples + 8000;
  struct Case {
    const char* name;
    float value;
  };
  const Case cases[] = {{"inf", std::numeric_limits<float>::infinity()},
                        {"nan", std::numeric_limits<float>::quiet_NaN()}};
  std::string pcms = testing::plugin_type();
  for (const Case& c : cases) {
    std::vector<float> signal = voice_after_room_noise(2);
    signal[bad_at] = c.value;
    const std::string source = config.dir().file(std::string(c.name) + ".raw");
    testing::write_raw(source, signal);
    pcms += testing::pcm({.name = c.name, .format = "FLOAT_LE", .rate = 16000, .channels = 1,
                          .source = source, .at_end = "silence"});
  }
  config.write(pcms);
  config.use();
  testing::StderrCapture err;  // gain lines
  std::vector<std::unique_ptr<Capture>> captures;
  for (const Case& c : cases) {
    captures.push_back(std::make_unique<Capture>(c.name));
    EXPECT_EQ(captures.back()->expect<CaptureOpened>(), c.name);
  }
  for (size_t i = 0; i < captures.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Capture& capture = *captures[i];
    const uint64_t enough = bad_at + 16000;  // a second of voice after the bad sample
    ASSERT_TRUE(capture.wait_until([&] { return capture.bus->head() >= enough; },
                                   milliseconds(6000)));
    const float gain = capture.bus->gain();
    EXPECT_TRUE(std::isfinite(gain)) << gain;
    EXPECT_GT(gain, 1.5f);
    auto guard = capture.bus->lock();
    const std::vector<float> heard = guard.ring()->slice(0, enough).value();
    EXPECT_TRUE(std::ranges::all_of(heard, [](float x) { return std::isfinite(x); }));
  }
}

TEST(CaptureThreadTest, AReopenThatKeepsFailingRetriesAtOneThreeSevenElevenSeconds) {
  AlsaConfig config;
  const std::string fail = config.dir().file("fail");
  TestMic mic = quiet_mic("A");
  mic.fail_file = fail;
  config.write(testing::plugin_type() + testing::pcm(mic));
  config.use();
  testing::StderrCapture err;
  Capture capture("A");
  EXPECT_EQ(capture.expect<CaptureOpened>(), "A");

  config.write(testing::plugin_type());  // A is unplugged, and there is no default
  touch(fail);
  ASSERT_TRUE(err.wait_for("input stream error", milliseconds(1000)));
  const auto failed_at = Clock::now();
  const std::string line = "[REV-ADADAZU] reopen failed: no default input device\n";
  std::vector<double> seen;
  while (seen.size() < 4 && seconds_since(failed_at) < 14) {
    if (err.count(line) > seen.size()) {
      seen.push_back(seconds_since(failed_at));
      if (seen.size() == 3) capture.stop->store(true);  // ends after the next attempt
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  capture.thread.join();
  const auto ended = seconds_since(failed_at);
  ASSERT_EQ(seen.size(), 4u);
  const double expected[] = {1, 3, 7, 11};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(seen[i], expected[i], 0.3) << i;
  EXPECT_NEAR(ended, 11, 0.3);
  EXPECT_EQ(err.count(line), 4u);
  EXPECT_EQ(err.count("input device \"A\" not found, using default"), 4u);
}

TEST(CaptureThreadTest, FirstOpenFailuresAreReportedWithTheirCode) {
  struct Case {
    std::string config;
    std::optional<std::string> wanted;
    stt::ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      // The kernel refuses to read this setting to everybody, root included.
      {"pcm.default { type file slave.pcm { type null } file \"/dev/null\""
       " infile \"/proc/sys/vm/drop_caches\" }\n",
       std::nullopt, stt::ErrorCode::kMicPermission, "default input config: Permission denied"},
      {testing::plugin_type() + testing::pcm(quiet_mic("A")), "B",
       stt::ErrorCode::kMicUnavailable, "no default input device"},
      {testing::plugin_type() + testing::pcm({.name = "A", .format = "U8"}), "A",
       stt::ErrorCode::kMicUnavailable, "unsupported sample format U8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    AlsaConfig config(c.config);
    config.use();
    Capture capture(c.wanted);
    const CaptureEvent event = capture.next_event(milliseconds(3000));
    ASSERT_TRUE(std::holds_alternative<CaptureFailed>(event));
    EXPECT_EQ(std::get<CaptureFailed>(event).code, c.code);
    EXPECT_EQ(std::get<CaptureFailed>(event).message, c.message);
    capture.thread.join();  // ends by itself
  }
}

// The ALSA layer, with a gate that holds the capture thread in its first
// device check, so its queue fills up meanwhile. Reopen attempts note the
// bus head, which no stream feeds at that moment.
class GatedLayer : public InputLayer {
 public:
  OpenResult open_input(const std::optional<std::string>& name,
                        const AudioSender& sender) override {
    {
      std::lock_guard lock(mutex_);
      if (opens_++ > 0 && bus_) head_at_reopen_ = bus_->head();
    }
    return alsa_input_layer().open_input(name, sender);
  }
  bool has_input_device(const std::string& name) override {
    return alsa_input_layer().has_input_device(name);
  }
  std::optional<std::string> default_input_name() override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return alsa_input_layer().default_input_name();
  }

  bool wait_entered(milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entered_; });
  }
  void open(std::shared_ptr<AudioBus> bus) {
    std::lock_guard lock(mutex_);
    bus_ = std::move(bus);
    open_ = true;
    changed_.notify_all();
  }
  std::optional<uint64_t> head_at_reopen() {
    std::lock_guard lock(mutex_);
    return head_at_reopen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  int opens_ = 0;
  std::shared_ptr<AudioBus> bus_;
  std::optional<uint64_t> head_at_reopen_;
};

// The stream fails while the capture thread is held up and its queue is
// full: the failure signal is lost, yet the thread reopens, and all 64
// buffers that waited reach the bus first.
TEST(CaptureThreadTest, AStreamFailureWhileTheQueueIsFullStillReopens) {
  AlsaConfig config;
  TestMic mic = quiet_mic("mic");
  mic.fail_file = config.dir().file("fail");
  config.write(testing::plugin_type() + testing::pcm(mic) + testing::default_is("mic"));
  config.use();
  testing::StderrCapture err;
  GatedLayer layer;
  Capture capture(std::nullopt, layer);
  EXPECT_EQ(capture.expect<CaptureOpened>(), "default");

  ASSERT_TRUE(layer.wait_entered(milliseconds(3000)));
  const uint64_t held_at = capture.bus->head();
  std::this_thread::sleep_for(milliseconds(3200));  // 64 buffers of 40 ms queued, the rest dropped
  touch(mic.fail_file);
  ASSERT_TRUE(err.wait_for("input stream error", milliseconds(1000)));
  layer.open(capture.bus);
  EXPECT_EQ(capture.expect<CaptureReopened>(milliseconds(3000)), "default");
  const std::optional<uint64_t> at_reopen = layer.head_at_reopen();
  ASSERT_TRUE(at_reopen.has_value());
  EXPECT_EQ(*at_reopen - held_at, kAudioQueueEntries * 640);
}

}  // namespace
}  // namespace rev
