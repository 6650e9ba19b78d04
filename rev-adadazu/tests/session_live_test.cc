// Live dictation sessions of the built program on a paced test microphone:
// the start sequence, transcripts, stop, a start while running and the end
// of input during speech.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/session_host.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::Host;
using testing::is_final;
using testing::is_state;
using testing::json;
using testing::MicSource;
using testing::OneMic;
using testing::state_event;

const ExitStatus kExit0{0, {}};

// The whisper version the program reports in its banner.
std::string whisper_version() {
  const auto run = testing::run_process({.program = REV_BINARY, .args = {"--version"}}).value();
  std::smatch m;
  const std::regex pattern(R"(whisper=(\S+))");
  return std::regex_search(run.out, m, pattern) ? m[1].str() : "";
}

std::set<std::string> thread_names(pid_t pid) {
  std::set<std::string> names;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(dir.c_str());
  if (tasks == nullptr) return names;
  while (const dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(dir + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  ::closedir(tasks);
  return names;
}

TEST(SessionLiveTest, StartListenTranscribeAndStop) {
  OneMic mic(MicSource().silence(2).fixture("ko_two_utterances.wav").silence(2));
  Host host(Host::options(mic.config));
  host.send(testing::start_command({{"device", "desk mic"}}));
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));

  std::vector<json> start = host.events();
  ASSERT_EQ(start.size(), 5u) << host.summary();
  EXPECT_EQ(start[0], state_event("starting", nullptr, "loading model"));
  EXPECT_EQ(start[1], state_event("starting", nullptr, "warming up"));
  const json& ready = start[2];
  EXPECT_EQ(ready["event"], "ready");
  EXPECT_EQ(ready["backend"], "cpu");
  EXPECT_EQ(ready["deviceName"], "desk mic");
  EXPECT_EQ(ready["whisperVersion"], whisper_version());
  EXPECT_TRUE(ready["warmUpMs"].is_number_unsigned()) << ready;
  EXPECT_EQ(start[3], state_event("starting", "desk mic", "calibrating microphone"));
  EXPECT_EQ(start[4], state_event("listening", "desk mic", nullptr));
  const size_t listening_at = host.events(true).size() - 1;

  const std::set<std::string> names = thread_names(host.pid());
  for (const char* name : {"stt-out", "stt-capture", "stt-analyze", "stt-decode"}) {
    EXPECT_TRUE(names.contains(name)) << "no thread " << name;
  }

  ASSERT_TRUE(host.wait_for(is_final, "first final"));
  // Stop as soon as the second utterance has ended: its decode is then
  // still to come, and the stop waits for it.
  ASSERT_TRUE(host.wait_log("utterance 2 offset"));
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));
  const std::vector<json> all = host.events(true);
  const size_t idle_at = all.size() - 1;

  EXPECT_EQ(testing::texts(host.finals()), testing::expected_finals("ko_two_utterances.wav"))
      << host.err();
  for (const json& f : host.finals()) EXPECT_EQ(f["language"], "ko");

  // Level events all along: one per analysed 100 ms frame, less those the
  // writer's 100 ms throttle drops when a frame comes a little early.
  size_t levels = 0;
  for (size_t i = listening_at; i < idle_at; ++i) levels += all[i]["event"] == "level";
  const double seconds =
      std::chrono::duration<double>(host.read_at(idle_at) - host.read_at(listening_at)).count();
  EXPECT_GE(levels, 3 * seconds) << levels << " level events in " << seconds << " s";
  EXPECT_LE(levels, 10 * seconds + 2) << levels << " level events in " << seconds << " s";

  // Idle again: an update is only logged.
  host.send(testing::update_command());
  host.wait_log("update ignored: not running");
  EXPECT_EQ(host.finish(), kExit0) << host.err();
  EXPECT_EQ(host.events(true).size(), idle_at + 1) << "events after the idle state";
  EXPECT_TRUE(host.err().ends_with("[REV-ADADAZU] stdin closed, exiting\n")) << host.err();
}

// A quiet room: once the calibrator has learned the noise bed, no frame
// reaches the gate and the VAD runs on the calibration frames alone (15
// quiet ones after the two it ignores), as the session's closing count
// with dumps on shows. The noise ends in digital silence, below the gate
// as well.
TEST(SessionLiveTest, QuietCalibratedRoomRunsTheVadOnlyWhileCalibrating) {
  OneMic mic(MicSource().noise(6, -60));
  testing::TempDir dumps;
  testing::ProcessOptions options = Host::options(mic.config);
  options.unset_env.clear();
  options.set_env.emplace_back("TOVI_STT_DUMP", dumps.path().string());
  Host host(options);
  host.send(testing::start_command({{"device", "desk mic"}}));
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
  // Seventeen frames to calibrate, then forty more (a level event each, or
  // fewer when the writer's throttle drops one).
  for (int levels = 0; levels < 17 + 40; ++levels) {
    ASSERT_TRUE(host.wait_for([](const json& e) { return e["event"] == "level"; }, "level"));
  }
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));
  EXPECT_EQ(host.finish(), kExit0) << host.err();

  std::smatch m;
  const std::string err = host.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(vad ran on (\d+) of (\d+) frames)"))) << err;
  EXPECT_EQ(std::stoul(m[1]), 17u) << err;
  EXPECT_GE(std::stoul(m[2]), 17u + 40u) << err;
  EXPECT_EQ(err.find("onset"), std::string::npos) << err;
}

// A session inside its first utterance: the speech goes on for seconds
// after the first interim decode.
class InSpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.send(testing::start_command());
    ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
    ASSERT_TRUE(host.wait_log("utterance 1 Interim"));
  }

  OneMic mic{MicSource().silence(1.5).fixture("ko_meeting.wav").silence(2)};
  Host host{Host::options(mic.config)};
};

TEST_F(InSpeechTest, StartWhileRunningSendsTheOldFinalsFirst) {
  host.send(testing::start_command({{"languages", {"en", "ko"}}}));
  ASSERT_TRUE(host.wait_for(
      [](const json& e) { return e == state_event("starting", nullptr, "loading model"); },
      "second start"));
  // Cut off by the start: one final for the utterance, before the new start.
  ASSERT_EQ(host.finals().size(), 1u) << host.summary();
  EXPECT_EQ(host.finals()[0]["utteranceId"], 1);
  EXPECT_NE(host.err().find("utterance 1 offset (Stop)"), std::string::npos) << host.err();
  for (const json& e : host.events()) EXPECT_FALSE(is_state(e, "idle")) << e;

  // The new session opens the microphone afresh.
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
  EXPECT_EQ(host.finish(), kExit0) << host.err();
}

TEST_F(InSpeechTest, EndOfInputWritesTheFinalOfTheUtterance) {
  EXPECT_EQ(host.finish(), kExit0) << host.err();
  ASSERT_EQ(host.finals().size(), 1u) << host.summary() << host.err();
  EXPECT_EQ(host.finals()[0]["utteranceId"], 1);
  EXPECT_NE(host.err().find("utterance 1 offset (Stop)"), std::string::npos) << host.err();
  EXPECT_TRUE(host.err().ends_with("[REV-ADADAZU] stdin closed, exiting\n")) << host.err();
}

}  // namespace
}  // namespace rev
