// A live session on the sound stack most desktops run: ALSA's default device
// routed to a PulseAudio server by Debian's ALSA plugins. The test starts a
// private server of its own (own socket and runtime folder, no daemons or
// configuration of the system or the user) with a null sink whose monitor
// is the default source, and plays a fixture into that sink.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/session_host.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::Host;
using testing::is_state;
using testing::json;
using testing::Ms;
using testing::Process;
using testing::ProcessOptions;
using testing::TempDir;

// The program's path on PATH, or nothing.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> sanitizer_env() {
  std::vector<std::pair<std::string, std::string>> vars;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) vars.emplace_back(name, value);
  }
  const char* tsan = std::getenv("TSAN_OPTIONS");
  vars.emplace_back("TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") +
                                        ":suppressions=" + REV_PULSE_TSAN_SUPPRESSIONS);
  return vars;
}

// A private PulseAudio server, killed when the object goes (and ending by
// itself once idle, should the test process die first).
class PulseServer {
 public:
  explicit PulseServer(const std::string& program)
      : socket_(dir_.file("native")),
        server_(start({.program = program,
                       .args = {"--daemonize=no", "--use-pid-file=no", "--system=no",
                                "-n",  // no default script: only the modules below
                                "--exit-idle-time=30", "--realtime=no", "--high-priority=no",
                                "--log-target=stderr", "--log-level=error",
                                "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                "-L", "module-null-sink sink_name=revnull"},
                       .set_env = env(),
                       .inherit_env = false})) {}

  ~PulseServer() {
    // Whatever the test did, the server goes with it.
    ::kill(server_.pid(), SIGTERM);
    if (!server_.wait(Ms(5000))) ::kill(server_.pid(), SIGKILL);
  }

  // The environment that makes clients (this program, pactl, paplay) use
  // this server only: no autospawn, no user configuration, no D-Bus. A
  // sanitizer's settings pass through, with libpulse's own thread
  // hand-offs left out of ThreadSanitizer's reports.
  std::vector<std::pair<std::string, std::string>> env() const {
    std::vector<std::pair<std::string, std::string>> vars = sanitizer_env();
    vars.insert(vars.end(), {{"PATH", "/usr/bin:/bin"},
            {"HOME", dir_.file("home")},
            {"XDG_RUNTIME_DIR", dir_.file("run")},
            {"XDG_CONFIG_HOME", dir_.file("config")},
            {"PULSE_RUNTIME_PATH", dir_.file("run")},
            {"PULSE_STATE_PATH", dir_.file("state")},
            {"PULSE_CLIENTCONFIG", client_conf_},
            {"PULSE_SERVER", "unix:" + socket_},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    return vars;
  }

  // Runs a client tool against the server.
  testing::RunResult client(const std::string& program, std::vector<std::string> args,
                            Ms timeout = Ms(30000)) const {
    return testing::run_process({.program = program, .args = std::move(args), .set_env = env(),
                                 .inherit_env = false},
                                {}, timeout)
        .value();
  }

 private:
  Process start(ProcessOptions options) {
    for (const char* sub : {"home", "run", "config", "state"}) {
      std::filesystem::create_directories(dir_.file(sub));
    }
    std::filesystem::permissions(dir_.file("run"), std::filesystem::perms::owner_all);
    testing::write_file_atomically(client_conf_, "autospawn = no\n");
    auto process = Process::start(options);
    if (!process) throw std::runtime_error(process.error());
    return std::move(*process);
  }

  TempDir dir_;
  std::string client_conf_ = dir_.file("client.conf");
  std::string socket_;
  Process server_;
};

// The server and the client tools the tests run, when all are installed.
struct PulseTools {
  std::string pulseaudio, pactl, paplay;
};
std::optional<PulseTools> pulse_tools() {
  const std::optional<std::string> pulseaudio = find_program("pulseaudio");
  const std::optional<std::string> pactl = find_program("pactl");
  const std::optional<std::string> paplay = find_program("paplay");
  if (!pulseaudio || !pactl || !paplay) return std::nullopt;
  return PulseTools{*pulseaudio, *pactl, *paplay};
}
constexpr char kNoPulse[] =
    "pulseaudio and pulseaudio-utils are not installed (scripts/setup installs them)";

// Waits for the server to answer, then makes the null sink's monitor the
// default source.
void bring_up(const PulseServer& server, const std::string& pactl) {
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = server.client(pactl, {"info"}).status == ExitStatus{0, {}};
    if (!up) std::this_thread::sleep_for(Ms(100));
  }
  ASSERT_TRUE(up) << "the server did not come up";
  ASSERT_EQ(server.client(pactl, {"set-default-source", "revnull.monitor"}).status,
            (ExitStatus{0, {}}));
}

TEST(SessionPulseTest, TranscribesWhatPlaysIntoTheDefaultSource) {
  const std::optional<PulseTools> tools = pulse_tools();
  if (!tools) GTEST_SKIP() << kNoPulse;
  PulseServer server(tools->pulseaudio);
  ASSERT_NO_FATAL_FAILURE(bring_up(server, tools->pactl));

  // The machine's own ALSA configuration, which sends "default" to the
  // server when one is running.
  ProcessOptions options{.program = REV_BINARY, .set_env = server.env(), .inherit_env = false};
  const auto devices = testing::run_process({.program = REV_BINARY, .args = {"--devices"},
                                             .set_env = server.env(), .inherit_env = false})
                           .value();
  // Sound cards of the machine may come on top of these.
  const json listed = json::parse(devices.out)["devices"];
  ASSERT_FALSE(listed.empty()) << devices.out;
  EXPECT_EQ(listed[0], (json{{"name", "default"}, {"isDefault", true}}));
  EXPECT_NE(std::find(listed.begin(), listed.end(), json{{"name", "pulse"}, {"isDefault", false}}),
            listed.end())
      << devices.out;
  // ALSA's null device hands out zeros as fast as they are read: no
  // microphone.
  for (const json& device : listed) EXPECT_NE(device["name"], "null") << devices.out;

  Host host(options);
  host.send(testing::start_command());
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
  EXPECT_EQ(host.events().back()["deviceName"], "default");
  // Play once the room has been measured, as a speaker would.
  ASSERT_TRUE(host.wait_log("noise floor"));
  const auto played =
      server.client(tools->paplay, {"--device=revnull", testing::data_file("ko_meeting.wav")});
  EXPECT_EQ(played.status, (ExitStatus{0, {}})) << played.err;
  ASSERT_TRUE(host.wait_for(testing::is_final, "final"));
  EXPECT_EQ(host.finals()[0]["text"], testing::expected_finals("ko_meeting.wav").at(0))
      << host.err();
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));
  EXPECT_EQ(host.finish(), (ExitStatus{0, {}})) << host.err();
}

// A user who switches between ALSA's "default" and "pulse" in the middle
// of each of three sentences (both reach the server's default source)
// gets every sentence right, and every switch announced by one listening
// state.
TEST(SessionPulseTest, SwitchesBetweenDefaultAndPulseInMidSentenceLoseNoWord) {
  const std::optional<PulseTools> tools = pulse_tools();
  if (!tools) GTEST_SKIP() << kNoPulse;
  PulseServer server(tools->pulseaudio);
  ASSERT_NO_FATAL_FAILURE(bring_up(server, tools->pactl));
  Host host({.program = REV_BINARY, .set_env = server.env(), .inherit_env = false});
  host.send(testing::start_command());
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
  ASSERT_TRUE(host.wait_log("noise floor"));

  const char* devices[] = {"pulse", "default", "pulse"};
  for (uint32_t k = 1; k <= 3; ++k) {
    bool played = false;
    std::thread speaker([&] {
      try {
        const std::string sentence = testing::data_file("ko_meeting.wav");
        played = server.client(tools->paplay, {"--device=revnull", sentence}).status ==
                 ExitStatus{0, {}};
      } catch (const std::exception&) {  // paplay could not be run
      }
    });
    const bool heard = host.wait_log("utterance " + std::to_string(k) + " onset");
    if (heard) {
      std::this_thread::sleep_for(Ms(600));
      host.send(testing::update_command({{"device", devices[k - 1]}}));
    }
    speaker.join();
    ASSERT_TRUE(played);
    ASSERT_TRUE(heard);
    ASSERT_TRUE(host.wait_for(
        [&](const json& e) { return testing::is_final(e) && e["utteranceId"] == k; }, "final"));
  }
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));

  const std::vector<json> finals = host.finals();
  ASSERT_EQ(finals.size(), 3u) << host.summary();
  for (const json& f : finals) {
    EXPECT_EQ(f["text"], testing::expected_finals("ko_meeting.wav").at(0)) << host.err();
  }
  EXPECT_EQ(testing::listening_devices(host),
            (std::vector<std::string>{"default", "pulse", "default", "pulse"}))
      << host.summary();
  EXPECT_EQ(host.finish(), (ExitStatus{0, {}})) << host.err();
}

// The lines of `text` that are not our own diagnostic lines.
std::vector<std::string> foreign_lines(const std::string& text) {
  std::vector<std::string> foreign;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = std::min(text.find('\n', begin), text.size());
    const std::string line = text.substr(begin, end - begin);
    if (!line.starts_with("[REV-ADADAZU] ")) foreign.push_back(line);
    begin = end + 1;
  }
  return foreign;
}

// The machine's ALSA configuration also defines a "jack" PCM (Debian's
// ALSA plugins). Neither the listing nor a session that keeps looking for a
// wanted "jack" device may wake libjack: it would print its own lines, and
// may try to start a server, whose command it reads from ~/.jackdrc. The
// command here only leaves a marker; JACK_START_SERVER asks libjack to run
// it whenever a client open is allowed to start a server.
TEST(SessionPulseTest, ListingAndDeviceChecksLeaveJackAlone) {
  const std::optional<std::string> pulseaudio = find_program("pulseaudio");
  const std::optional<std::string> pactl = find_program("pactl");
  if (!pulseaudio || !pactl) {
    GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed (scripts/setup installs them)";
  }
  PulseServer server(*pulseaudio);
  ASSERT_NO_FATAL_FAILURE(bring_up(server, *pactl));
  TempDir jack;
  const std::string marker = jack.file("server-started");
  const std::string fake_jackd = jack.file("jackd");
  testing::write_file_atomically(fake_jackd, "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
  std::filesystem::permissions(fake_jackd, std::filesystem::perms::owner_all);
  std::vector<std::pair<std::string, std::string>> env = server.env();
  std::string home;
  for (const auto& [name, value] : env) {
    if (name == "HOME") home = value;
  }
  ASSERT_FALSE(home.empty());
  testing::write_file_atomically(home + "/.jackdrc", fake_jackd + " -d dummy\n");
  env.emplace_back("JACK_START_SERVER", "1");

  const auto devices = testing::run_process(
                           {.program = REV_BINARY, .args = {"--devices"}, .set_env = env,
                            .inherit_env = false})
                           .value();
  EXPECT_EQ(devices.status, (ExitStatus{0, {}}));
  EXPECT_EQ(devices.err, "");
  const json listed = json::parse(devices.out)["devices"];
  ASSERT_FALSE(listed.empty()) << devices.out;
  EXPECT_EQ(listed[0], (json{{"name", "default"}, {"isDefault", true}}));
  EXPECT_NE(std::find(listed.begin(), listed.end(), json{{"name", "pulse"}, {"isDefault", false}}),
            listed.end())
      << devices.out;

  // The wanted device is looked for at the start and at every periodic
  // check (every 2 s) while the default stands in for it.
  Host host({.program = REV_BINARY, .set_env = env, .inherit_env = false});
  host.send(testing::start_command({{"device", "jack"}}));
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
  EXPECT_EQ(host.events().back()["deviceName"], "default");
  std::this_thread::sleep_for(Ms(4500));
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));
  EXPECT_EQ(host.finish(), (ExitStatus{0, {}}));
  EXPECT_NE(host.err().find("[REV-ADADAZU] input device \"jack\" not found, using default"),
            std::string::npos)
      << host.err();
  EXPECT_EQ(foreign_lines(host.err()), std::vector<std::string>{}) << host.err();
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a JACK server start was attempted";
}

}  // namespace
}  // namespace rev
