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

TEST(SessionPulseTest, TranscribesWhatPlaysIntoTheDefaultSource) {
  const std::optional<std::string> pulseaudio = find_program("pulseaudio");
  const std::optional<std::string> pactl = find_program("pactl");
  const std::optional<std::string> paplay = find_program("paplay");
  if (!pulseaudio || !pactl || !paplay) {
    GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed (scripts/setup installs them)";
  }
  PulseServer server(*pulseaudio);
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = server.client(*pactl, {"info"}).status == ExitStatus{0, {}};
    if (!up) std::this_thread::sleep_for(Ms(100));
  }
  ASSERT_TRUE(up) << "the server did not come up";
  ASSERT_EQ(server.client(*pactl, {"set-default-source", "revnull.monitor"}).status,
            (ExitStatus{0, {}}));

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
  for (const char* name : {"pulse", "null"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), json{{"name", name}, {"isDefault", false}}),
              listed.end())
        << name << " missing from " << devices.out;
  }

  Host host(options);
  host.send(testing::start_command());
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
  EXPECT_EQ(host.events().back()["deviceName"], "default");
  // Play once the room has been measured, as a speaker would.
  ASSERT_TRUE(host.wait_log("noise floor"));
  const auto played =
      server.client(*paplay, {"--device=revnull", testing::data_file("ko_meeting.wav")});
  EXPECT_EQ(played.status, (ExitStatus{0, {}})) << played.err;
  ASSERT_TRUE(host.wait_for(testing::is_final, "final"));
  EXPECT_EQ(host.finals()[0]["text"], testing::expected_finals("ko_meeting.wav").at(0))
      << host.err();
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));
  EXPECT_EQ(host.finish(), (ExitStatus{0, {}})) << host.err();
}

}  // namespace
}  // namespace rev
