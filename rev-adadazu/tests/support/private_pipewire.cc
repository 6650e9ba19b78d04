/*
 * Runs a private sound system for tests: a D-Bus session bus, a PipeWire server and WirePlumber,
 * kept apart from the machine's own by configuration files and environment variables that the
 * constructor sets up. start_daemons() then brings the three up in order of dependence, polling
 * with client programs until each stage answers, and returns an empty string on success or a
 * message saying what failed. stop_daemons() takes down PipeWire and WirePlumber but leaves the
 * bus, so the daemons can be started again on it. The destructor ends whatever is still running.
 */
#include "support/private_pipewire.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace rev::testing {

namespace {

const char kNeeds[] =
    "pipewire, pipewire-bin, wireplumber and dbus are not installed, or pipewire-alsa is not "
    "unpacked in third_party/ (scripts/setup does both)";
const char* const kPrograms[] = {"dbus-daemon", "pipewire", "wireplumber", "pw-cli", "pw-play",
                                 "wpctl"};

// Falls back to the bare name, so a program that is not found shows up as a failed launch, not
// here.
std::string program(const char* name) { return find_program(name).value_or(name); }

std::string plugin_file() {
  return std::string(REV_PIPEWIRE_ALSA_DIR) +
         "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so";
}

// A file that cannot be opened reads as empty text; no error is raised.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes after the inserted text, so "a" to "aa" turns "aba" into "aabaa" and ends.
// `from` must not be empty.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Signal 0 delivers nothing and only tests whether the pid can be signalled. The forked bus is not
// a direct child, so it cannot be waited for.
bool ended(pid_t pid) { return ::kill(pid, 0) != 0; }

// Waits until `ready` holds, up to `limit`.
template <typename Ready>
bool wait_until(Ready ready, Ms limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once, and a slow check can
  // overrun the limit.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(Ms(50));
  }
  return true;
}

}  // namespace

std::optional<std::string> PipeWireServer::missing() {
  for (const char* name : kPrograms) {
    if (!find_program(name)) return kNeeds;
  }
  if (::access(plugin_file().c_str(), R_OK) != 0) return kNeeds;
  return std::nullopt;
}

const SoundServerKind& PipeWireServer::kind() {
  static const SoundServerKind kind{
      "PipeWire", &PipeWireServer::missing,
      []() -> std::unique_ptr<SoundServer> { return std::make_unique<PipeWireServer>(); }};
  return kind;
}

PipeWireServer::PipeWireServer() {
  const std::string support = REV_PIPEWIRE_SUPPORT_DIR;
  std::filesystem::create_directories(file("config/pipewire/pipewire.conf.d"));
  write_file_atomically(file("config/pipewire/pipewire.conf.d/rev-loopback.conf"),
                        read_file(support + "/rev-loopback.conf"));
  write_file_atomically(file("asound.conf"), replaced(read_file(support + "/asound.conf.in"),
                                                      "@PLUGIN_DIR@", REV_PIPEWIRE_ALSA_DIR));
  add_env("ALSA_CONFIG_PATH", file("asound.conf"));
  // Must name the same socket as the --address passed to dbus-daemon in start_daemons().
  add_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + file("run/bus"));
  // No system bus: nothing of the machine's (RealtimeKit, logind, BlueZ).
  add_env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + file("run/no-system-bus"));
}

PipeWireServer::~PipeWireServer() {
  // Clients go before what they depend on: WirePlumber, then PipeWire, then the bus.
  if (wireplumber_) end_daemon(*wireplumber_, SIGTERM);
  if (pipewire_) end_daemon(*pipewire_, SIGTERM);
  if (bus_ > 0) {
    ::kill(bus_, SIGTERM);
    if (!wait_until([&] { return ended(bus_); }, Ms(5000))) ::kill(bus_, SIGKILL);
  }
}

std::string PipeWireServer::start_daemons() {
  if (bus_ <= 0) {
    // With --fork the launched command returns once the bus runs in the background, and
    // --print-pid leaves its pid on standard output.
    const RunResult bus = client(program("dbus-daemon"),
                                 {"--session", "--fork", "--print-pid",
                                  "--address=unix:path=" + file("run/bus")},
                                 Ms(10000));
    const pid_t pid = static_cast<pid_t>(std::atol(bus.out.c_str()));
    // Output without a number converts to 0, which must never be kept: kill() with pid 0 signals
    // the caller's whole process group.
    if (bus.status != ExitStatus{0, {}} || pid <= 0) return "dbus-daemon: " + bus.err;
    bus_ = pid;
  }
  const std::string log = file("pipewire.log");
  std::expected<Process, std::string> pipewire = start_daemon(program("pipewire"), {}, env(), log);
  if (!pipewire) return "pipewire: " + pipewire.error();
  pipewire_.emplace(std::move(*pipewire));
  if (!wait_until([&] { return client(program("pw-cli"), {"info", "0"}).status == ExitStatus{0, {}}; },
                  Ms(10000))) {
    return "pipewire did not come up; its log:\n" + log_tail(log);
  }
  std::expected<Process, std::string> wireplumber =
      start_daemon(program("wireplumber"), {}, env(), log);
  if (!wireplumber) return "wireplumber: " + wireplumber.error();
  wireplumber_.emplace(std::move(*wireplumber));
  // A running WirePlumber is not enough: recording from the default needs a source it has already
  // chosen.
  if (!wait_until(
          [&] {
            return client(program("wpctl"), {"inspect", "@DEFAULT_AUDIO_SOURCE@"}).status ==
                   ExitStatus{0, {}};
          },
          Ms(10000))) {
    return "WirePlumber chose no default source; the log:\n" + log_tail(log);
  }
  return "";
}

void PipeWireServer::stop_daemons(int signal) {
  if (pipewire_) end_daemon(*pipewire_, signal);
  pipewire_.reset();
  // WirePlumber ends by itself once it has lost the server.
  if (wireplumber_ && !wireplumber_->wait(Ms(5000))) end_daemon(*wireplumber_, SIGTERM);
  // Emptied so that the destructor does not end the same process twice.
  wireplumber_.reset();
}

RunResult PipeWireServer::play(const std::string& sound_file) const {
  return client(program("pw-play"), {"--target", "revsink", sound_file});
}

}  // namespace rev::testing
