// Live sessions on the sound stacks desktops run: ALSA's default device led
// to a private PulseAudio server by Debian's ALSA plugins, or to a private
// PipeWire server by pipewire-alsa's plugin (support/private_pulse.h,
// support/private_pipewire.h). Each test starts its own server and plays
// fixtures into the server's sink, whose sound is the default source.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/private_pipewire.h"
#include "support/private_pulse.h"
#include "support/session_host.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::Host;
using testing::is_state;
using testing::json;
using testing::Ms;
using testing::SoundServer;
using testing::SoundServerKind;

bool is_listening(const json& e) { return is_state(e, "listening") && e["code"] == nullptr; }
bool is_code(const json& e, const char* code) { return e["event"] == "state" && e["code"] == code; }

// CPU time (user and system) and resident memory of a process.
struct Usage {
  double cpu_seconds = 0;
  double rss_mib = 0;
};

Usage usage_of(pid_t pid) {
  Usage usage;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the name in parentheses: state, then fields 4 to 13, utime, stime.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  usage.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) usage.rss_mib = std::stod(line.substr(6)) / 1024;
  }
  return usage;
}

class DesktopSessionTest : public ::testing::TestWithParam<const SoundServerKind*> {
 protected:
  void SetUp() override {
    if (std::optional<std::string> missing = GetParam()->missing()) GTEST_SKIP() << *missing;
    server_ = GetParam()->make();
    ASSERT_EQ(server_->start_daemons(), "");
  }

  testing::ProcessOptions program(std::vector<std::string> args = {}) const {
    return {.program = REV_BINARY, .args = std::move(args), .set_env = server_->env(),
            .inherit_env = false};
  }

  // Plays ko_meeting.wav once the room has been measured (from byte `from`
  // of stderr on), as a speaker would, and expects its final.
  void say_and_expect_final(Host& host, size_t from = 0) {
    ASSERT_TRUE(host.wait_log("noise floor", Ms(30000), from));
    const size_t finals = host.finals().size();
    const testing::RunResult played = server_->play(testing::data_file("ko_meeting.wav"));
    EXPECT_EQ(played.status, (ExitStatus{0, {}})) << played.err;
    ASSERT_TRUE(host.wait_for(testing::is_final, "final"));
    ASSERT_EQ(host.finals().size(), finals + 1);
    EXPECT_EQ(host.finals().back()["text"], testing::expected_finals("ko_meeting.wav").at(0))
        << host.err();
  }

  void stop(Host& host) {
    host.send({{"cmd", "stop"}});
    ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));
    EXPECT_EQ(host.finish(), (ExitStatus{0, {}})) << host.err();
  }

  std::unique_ptr<SoundServer> server_;
};

TEST_P(DesktopSessionTest, ListsTheServersDevicesAndTranscribesWhatPlaysIntoTheDefaultSource) {
  const auto devices = testing::run_process(program({"--devices"})).value();
  EXPECT_EQ(devices.status, (ExitStatus{0, {}})) << devices.err;
  // Sound cards of the machine may come on top of these.
  const json listed = json::parse(devices.out)["devices"];
  ASSERT_FALSE(listed.empty()) << devices.out;
  EXPECT_EQ(listed[0], (json{{"name", "default"}, {"isDefault", true}}));
  EXPECT_NE(std::find(listed.begin(), listed.end(),
                      json{{"name", server_->pcm()}, {"isDefault", false}}),
            listed.end())
      << devices.out;
  // ALSA's null device hands out zeros as fast as they are read: no
  // microphone.
  for (const json& device : listed) EXPECT_NE(device["name"], "null") << devices.out;

  Host host(program());
  host.send(testing::start_command());
  ASSERT_TRUE(host.wait_for(is_listening, "listening"));
  EXPECT_EQ(host.events().back()["deviceName"], "default");
  ASSERT_NO_FATAL_FAILURE(say_and_expect_final(host));
  stop(host);
}

// The server's daemon is killed mid-session: the host is told the
// microphone is unavailable, the program neither spins nor grows while the
// server is away, and it listens again, and hears right, once it is back.
TEST_P(DesktopSessionTest, ADaemonKilledMidSessionIsReportedAndTheSessionGoesOnWhenItIsBack) {
  Host host(program());
  host.send(testing::start_command());
  ASSERT_TRUE(host.wait_for(is_listening, "listening"));
  ASSERT_TRUE(host.wait_log("noise floor"));

  const auto killed = std::chrono::steady_clock::now();
  server_->stop_daemons(SIGKILL);
  const auto waited = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - killed);
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_code(e, "mic_unavailable"); },
                            "mic_unavailable", std::max(Ms(0), Ms(10000) - waited)));
  EXPECT_EQ(host.events().back()["state"], "listening");
  EXPECT_NE(host.events().back()["message"], nullptr);
  // Away for some seconds: reopen attempts, nothing else.
  const Usage before = usage_of(host.pid());
  const auto away_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(Ms(4000));
  const Usage after = usage_of(host.pid());
  const double away_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - away_from).count();
  EXPECT_LT((after.cpu_seconds - before.cpu_seconds) / away_s, 0.25)
      << "share of a core while the server was away";
  EXPECT_LT(after.rss_mib - before.rss_mib, 32) << "MiB grown while the server was away";

  const size_t log_before_return = host.err().size();
  ASSERT_EQ(server_->start_daemons(), "");
  ASSERT_TRUE(host.wait_for(is_listening, "listening again", Ms(12000)));
  EXPECT_EQ(host.events().back()["deviceName"], "default");
  ASSERT_NO_FATAL_FAILURE(say_and_expect_final(host, log_before_return));
  stop(host);
}

// A user who switches between ALSA's "default" and the server's own PCM in
// the middle of each of three sentences (both reach the server's default
// source) gets every sentence right, and every switch announced by one
// listening state.
TEST_P(DesktopSessionTest, SwitchesBetweenDefaultAndTheServersPcmInMidSentenceLoseNoWord) {
  Host host(program());
  host.send(testing::start_command());
  ASSERT_TRUE(host.wait_for(is_listening, "listening"));
  ASSERT_TRUE(host.wait_log("noise floor"));

  const std::string devices[] = {server_->pcm(), "default", server_->pcm()};
  for (uint32_t k = 1; k <= 3; ++k) {
    testing::RunResult played;
    std::thread speaker([&] { played = server_->play(testing::data_file("ko_meeting.wav")); });
    const bool heard = host.wait_log("utterance " + std::to_string(k) + " onset");
    if (heard) {
      std::this_thread::sleep_for(Ms(600));
      host.send(testing::update_command({{"device", devices[k - 1]}}));
    }
    speaker.join();
    EXPECT_EQ(played.status, (ExitStatus{0, {}})) << played.err;
    ASSERT_TRUE(heard);
    ASSERT_TRUE(host.wait_for(
        [&](const json& e) { return testing::is_final(e) && e["utteranceId"] == k; }, "final"));
  }
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));

  const std::vector<json> finals = host.finals();
  ASSERT_EQ(finals.size(), 3u) << host.summary();
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer PipeWire's plugin threads in this process run
  // several times slower, and now and then the small test model hears the
  // sentence otherwise (seen on a fully loaded machine only; the release
  // and ASan builds check the words, the switches are checked here too).
  const bool check_words = GetParam()->name != "PipeWire";
#else
  const bool check_words = true;
#endif
  for (const json& f : finals) {
    if (check_words) {
      EXPECT_EQ(f["text"], testing::expected_finals("ko_meeting.wav").at(0)) << host.err();
    }
  }
  EXPECT_EQ(testing::listening_devices(host),
            (std::vector<std::string>{"default", server_->pcm(), "default", server_->pcm()}))
      << host.summary();
  EXPECT_EQ(host.finish(), (ExitStatus{0, {}})) << host.err();
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopSessionTest,
                         ::testing::Values(&testing::PulseServer::kind(),
                                           &testing::PipeWireServer::kind()),
                         [](const auto& info) { return info.param->name; });

}  // namespace
}  // namespace rev
