// Updates of a running session, driven through the built program: new
// languages from the next utterance on, refused updates that change
// nothing, and a change of microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/session_host.h"

namespace rev {
namespace {

using testing::AlsaConfig;
using testing::ExitStatus;
using testing::Host;
using testing::is_state;
using testing::json;
using testing::MicSource;
using testing::TestMic;

const ExitStatus kExit0{0, {}};

TestMic quiet_mic(const std::string& name) {
  return {.name = name, .rate = 16000, .channels = 1, .at_end = "silence"};
}

auto listening_on(const std::string& device) {
  return [device](const json& e) { return is_state(e, "listening") && e["deviceName"] == device; };
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<json> errors(const Host& host) {
  std::vector<json> picked;
  for (const json& e : host.events()) {
    if (e["event"] == "error") picked.push_back(e);
  }
  return picked;
}

TEST(SessionUpdateTest, NewLanguagesApplyFromTheNextUtterance) {
  AlsaConfig config;
  const MicSource source =
      MicSource().silence(2).fixture("ko_meeting.wav").silence(1.5).fixture("en_report.wav").silence(2);
  config.write(testing::plugin_type() +
               testing::pcm(testing::playing_mic("mic", source.write(config.dir().file("mic.raw")))));
  Host host(Host::options(config));
  host.send(testing::start_command({{"device", "mic"}}));
  ASSERT_TRUE(host.wait_for(listening_on("mic"), "listening"));
  // Once the first decode of the utterance has been taken, the update
  // applies from the next utterance only.
  ASSERT_TRUE(host.wait_log("utterance 1 Interim"));
  host.send(testing::update_command({{"languages", {"en"}}, {"device", "mic"}}));
  // The second final comes some 9 s of audio after the update, behind the
  // first final's and every interim's decodes: on a machine loaded far
  // beyond its cores that work alone can take longer than the usual 30 s
  // wait, so this one waits as long as a whole session may take.
  ASSERT_TRUE(host.wait_for([&](const json& e) { return testing::is_final(e) && e["utteranceId"] == 2; },
                            "second final", testing::Ms(120000)));
  const std::vector<json> finals = host.finals();
  ASSERT_EQ(finals.size(), 2u) << host.summary();
  EXPECT_EQ(finals[0]["language"], "ko");
  EXPECT_EQ(finals[0]["text"], testing::expected_finals("ko_meeting.wav").at(0)) << host.err();
  EXPECT_EQ(finals[1]["language"], "en");
  EXPECT_EQ(finals[1]["text"], testing::expected_finals("en_report.wav").at(0)) << host.err();
  EXPECT_EQ(errors(host), std::vector<json>{});
  EXPECT_EQ(host.finish(), kExit0) << host.err();
}

TEST(SessionUpdateTest, RefusedUpdatesChangeNothing) {
  AlsaConfig config;
  const MicSource source = MicSource().silence(1.5).fixture("ko_meeting.wav").silence(2);
  config.write(testing::plugin_type() +
               testing::pcm(testing::playing_mic("A", source.write(config.dir().file("a.raw")))) +
               testing::pcm(quiet_mic("B")));
  Host host(Host::options(config));
  host.send(testing::start_command({{"device", "A"}}));
  ASSERT_TRUE(host.wait_for(listening_on("A"), "listening"));
  host.send(testing::update_command(
      {{"mode", "accurate"}, {"languages", {"en"}}, {"prompt", "Friday"}, {"device", "B"}}));
  host.send(testing::update_command({{"languages", {"en", "xx"}}, {"device", "B"}}));
  ASSERT_TRUE(host.wait_for(testing::is_final, "final"));
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));

  EXPECT_EQ(errors(host),
            (std::vector<json>{
                {{"event", "error"}, {"code", "mode_change_requires_restart"},
                 {"message", "mode change requires restart"}},
                {{"event", "error"}, {"code", "bad_command"},
                 {"message", "unsupported language: xx"}}}));
  ASSERT_EQ(host.finals().size(), 1u) << host.summary();
  EXPECT_EQ(host.finals()[0]["language"], "ko");
  EXPECT_EQ(host.finals()[0]["text"], testing::expected_finals("ko_meeting.wav").at(0));
  // The speech lasted longer than a device check: the device stayed. Error
  // and transcript events carry no device name (reading a missing member
  // of a const json is undefined: it read past the member map).
  for (const json& e : host.events()) EXPECT_NE(e.value("deviceName", json()), "B") << e;
  EXPECT_EQ(host.err().find("input device changed"), std::string::npos) << host.err();
  EXPECT_EQ(host.finish(), kExit0) << host.err();
}

TEST(SessionUpdateTest, ADeviceChangeMovesToTheOtherMicrophone) {
  AlsaConfig config;
  const MicSource source = MicSource().silence(1.5).fixture("en_report.wav").silence(2);
  config.write(testing::plugin_type() + testing::pcm(quiet_mic("A")) +
               testing::pcm(testing::playing_mic("B", source.write(config.dir().file("b.raw")))));
  Host host(Host::options(config));
  host.send(testing::start_command({{"device", "A"}, {"languages", {"en"}}}));
  ASSERT_TRUE(host.wait_for(listening_on("A"), "listening on A"));
  const auto sent = std::chrono::steady_clock::now();
  host.send(testing::update_command({{"device", "B"}, {"languages", {"en"}}}));
  ASSERT_TRUE(host.wait_for(listening_on("B"), "listening on B"));
  // Taken up at once; the bound only catches a change that is never
  // noticed in time.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 6.0);
  EXPECT_NE(host.err().find("[REV-ADADAZU] input device changed: B\n"), std::string::npos)
      << host.err();
  ASSERT_TRUE(host.wait_for(testing::is_final, "final from B"));
  EXPECT_EQ(host.finals()[0]["text"], testing::expected_finals("en_report.wav").at(0)) << host.err();
  EXPECT_EQ(errors(host), std::vector<json>{});
  EXPECT_EQ(host.finish(), kExit0) << host.err();
}

// Two microphones that hear the same speaker in step, as a headset and a
// laptop's own microphone do. A switch in the middle of each sentence
// loses none of it: each final is the sentence's, the timeline keeps pace
// with the recording (each utterance starts as far into its sentence as
// the first did), and each switch is announced by one listening state.
TEST(SessionUpdateTest, ASwitchInMidSentenceLosesNothing) {
  AlsaConfig config;
  MicSource source;
  source.silence(2);
  std::vector<double> sentence_at;
  for (int i = 0; i < 2; ++i) {
    sentence_at.push_back(source.seconds());
    source.fixture("ko_meeting.wav").silence(2);
  }
  const std::string raw = source.write(config.dir().file("voice.raw"));
  TestMic a = testing::playing_mic("A", raw);
  a.epoch_file = config.dir().file("epoch");
  TestMic b = testing::playing_mic("B", raw);
  b.epoch_file = a.epoch_file;
  config.write(testing::plugin_type() + testing::pcm(a) + testing::pcm(b));
  Host host(Host::options(config));
  host.send(testing::start_command({{"device", "A"}}));
  ASSERT_TRUE(host.wait_for(listening_on("A"), "listening on A"));
  const char* next[] = {"B", "A"};
  for (uint32_t k = 1; k <= 2; ++k) {
    ASSERT_TRUE(host.wait_log("utterance " + std::to_string(k) + " onset"));
    std::this_thread::sleep_for(testing::Ms(600));
    host.send(testing::update_command({{"device", next[k - 1]}}));
    ASSERT_TRUE(host.wait_for(listening_on(next[k - 1]), "listening on the other microphone"));
    ASSERT_TRUE(host.wait_for(
        [&](const json& e) { return testing::is_final(e) && e["utteranceId"] == k; }, "final"));
  }
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));

  const std::vector<json> finals = host.finals();
  ASSERT_EQ(finals.size(), 2u) << host.summary();
  const std::string sentence = testing::expected_finals("ko_meeting.wav").at(0);
  for (const json& f : finals) EXPECT_EQ(f["text"], sentence) << host.err();
  const double lead_ms = finals[0]["startMs"].get<double>() - 1000 * sentence_at[0];
  EXPECT_NEAR(finals[1]["startMs"].get<double>() - 1000 * sentence_at[1], lead_ms, 250)
      << host.summary();
  EXPECT_EQ(testing::listening_devices(host), (std::vector<std::string>{"A", "B", "A"}))
      << host.summary();
  EXPECT_EQ(errors(host), std::vector<json>{});
  EXPECT_EQ(host.finish(), kExit0) << host.err();
}

// A device that another program holds (here a second sidecar, on a test
// microphone that allows one open at a time, as a sound card's own device
// does) is present but cannot be opened: a start or an update that asks
// for it gets the default device, with a line that says why, and the
// device check moves to it once the other program lets go.
TEST(SessionUpdateTest, ADeviceAnotherProgramHoldsIsStoodInForByTheDefault) {
  AlsaConfig config;
  TestMic held = quiet_mic("B");
  held.lock = config.dir().file("b.lock");
  config.write(testing::plugin_type() + testing::pcm(quiet_mic("A")) + testing::pcm(held) +
               testing::pcm(quiet_mic("D")) + testing::default_is("D"));
  Host other(Host::options(config));
  other.send(testing::start_command({{"device", "B"}}));
  ASSERT_TRUE(other.wait_for(listening_on("B"), "the other program on B"));

  Host host(Host::options(config));
  const std::string busy =
      "[REV-ADADAZU] input device \"B\" cannot be opened (Device or resource busy), using "
      "default\n";
  host.send(testing::start_command({{"device", "B"}}));
  ASSERT_TRUE(host.wait_for(listening_on("default"), "listening on the default at the start"));
  EXPECT_EQ(occurrences(host.err(), busy), 1u) << host.err();
  host.send(testing::update_command({{"device", "A"}}));
  ASSERT_TRUE(host.wait_for(listening_on("A"), "listening on A"));
  host.send(testing::update_command({{"device", "B"}}));
  ASSERT_TRUE(host.wait_for(listening_on("default"), "listening on the default after the update"));
  EXPECT_EQ(occurrences(host.err(), busy), 2u) << host.err();

  other.send({{"cmd", "stop"}});
  ASSERT_TRUE(other.wait_for([](const json& e) { return is_state(e, "idle"); }, "the other stops"));
  ASSERT_TRUE(host.wait_for(listening_on("B"), "listening on B once it is free"));
  EXPECT_EQ(errors(host), std::vector<json>{});
  for (const json& e : host.events()) EXPECT_NE(e.value("code", json()), "mic_unavailable") << e;
  EXPECT_EQ(host.finish(), kExit0) << host.err();
  EXPECT_EQ(other.finish(), kExit0) << other.err();
}

}  // namespace
}  // namespace rev
