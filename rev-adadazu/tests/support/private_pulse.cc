/*
 * Runs a PulseAudio daemon for tests on a socket in its own folder, with a null sink as the only
 * output. The constructor puts the paths into the environment that the daemon is started with.
 * start_daemons() returns an empty string only once pactl has got an answer and the default source
 * is set. play() then sends a file to the sink, whose monitor is that source.
 */
#include "support/private_pulse.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace rev::testing {

namespace {

const char kNeeds[] =
    "pulseaudio and pulseaudio-utils are not installed (scripts/setup installs them)";

// With no match on PATH the bare name is passed on, so this lookup never reports a failure itself;
// missing() does that beforehand.
std::string program(const char* name) { return find_program(name).value_or(name); }

}  // namespace

std::optional<std::string> PulseServer::missing() {
  for (const char* name : {"pulseaudio", "pactl", "paplay"}) {
    if (!find_program(name)) return kNeeds;
  }
  return std::nullopt;
}

const SoundServerKind& PulseServer::kind() {
  static const SoundServerKind kind{
      "PulseAudio", &PulseServer::missing,
      []() -> std::unique_ptr<SoundServer> { return std::make_unique<PulseServer>(); }};
  return kind;
}

PulseServer::PulseServer() {
  add_env("PULSE_RUNTIME_PATH", file("run"));
  add_env("PULSE_STATE_PATH", file("state"));
  // The same path as the socket given to module-native-protocol-unix in start_daemons(); the two
  // must change together.
  add_env("PULSE_SERVER", "unix:" + file("native"));
  add_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

PulseServer::~PulseServer() {
  // Whatever the test did, the server goes with it.
  if (server_) end_daemon(*server_, SIGTERM);
}

std::string PulseServer::start_daemons() {
  std::expected<Process, std::string> started = start_daemon(
      program("pulseaudio"),
      {"--daemonize=no", "--use-pid-file=no", "--system=no",
       "-n",  // no default script: only the modules below
       // Ending by itself once idle, should the test process die first.
       "--exit-idle-time=30", "--realtime=no", "--high-priority=no", "--log-target=stderr",
       "--log-level=error", "-L",
       "module-native-protocol-unix auth-anonymous=1 socket=" + file("native"), "-L",
       "module-null-sink sink_name=revnull"},
      env(), file("pulse.log"));
  if (!started) return "pulseaudio: " + started.error();
  server_.emplace(std::move(*started));
  bool up = false;
  // Up to 100 tries with 100 ms between them, so about 10 s plus the time pactl itself takes.
  for (int i = 0; i < 100 && !up; ++i) {
    up = client(program("pactl"), {"info"}).status == ExitStatus{0, {}};
    if (!up) std::this_thread::sleep_for(Ms(100));
  }
  if (!up) return "the PulseAudio server did not come up; its log:\n" + log_tail(file("pulse.log"));
  if (client(program("pactl"), {"set-default-source", "revnull.monitor"}).status !=
      ExitStatus{0, {}}) {
    return "pactl set-default-source revnull.monitor failed";
  }
  return "";
}

void PulseServer::stop_daemons(int signal) {
  if (server_) end_daemon(*server_, signal);
  // Emptied so that the destructor does not end the same daemon again.
  server_.reset();
}

RunResult PulseServer::play(const std::string& sound_file) const {
  return client(program("paplay"), {"--device=revnull", sound_file});
}

}  // namespace rev::testing
