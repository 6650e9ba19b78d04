// Private sound servers for live tests on a desktop's sound stack. Each is
// started by the test in folders of its own (runtime, configuration, state;
// nothing of the system's or the user's), is reached only by processes
// given its env(), and is ended through its processes' own ids when the
// object goes.
#ifndef REV_TESTS_SUPPORT_SOUND_SERVER_H_
#define REV_TESTS_SUPPORT_SOUND_SERVER_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/alsa_config.h"
#include "support/process_runner.h"

namespace rev::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

// This process's sanitizer settings, for its children. ThreadSanitizer's
// leave the sound servers' client libraries out of its reports: they are
// not instrumented, so their own hand-offs between threads look like races.
Env sanitizer_env();

// Starts a daemon with `env` alone, its output appended to the file `log`
// (so nothing waits on a full pipe). The Process kills it when it goes.
std::expected<Process, std::string> start_daemon(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const Env& env, const std::string& log);

// The end of a daemon's log (at most `limit` bytes), for a failure message:
// the log goes with the server's folder.
std::string log_tail(const std::string& log, size_t limit = 4000);

// Sends `signal` to the daemon and waits up to `patience` for it to end,
// then kills it; returns how it ended.
ExitStatus end_daemon(Process& daemon, int signal, Ms patience = Ms(5000));

// A private sound server with one sink, whose sound reaches ALSA's default
// capture device through the server's own ALSA plugin.
class SoundServer {
 public:
  virtual ~SoundServer() = default;
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // For messages: "PulseAudio", "PipeWire".
  virtual std::string name() const = 0;
  // The ALSA PCM of the server's plugin that --devices lists besides
  // "default": "pulse", "pipewire".
  virtual std::string pcm() const = 0;

  // Starts the server's daemons: empty once they serve the default source,
  // otherwise what went wrong (with the end of their log).
  virtual std::string start_daemons() = 0;
  // Ends the daemons with `signal`, as a crash (SIGKILL) or a stop
  // (SIGTERM) does, and waits until they have gone.
  virtual void stop_daemons(int signal) = 0;
  // Plays a sound file into the sink, to its end.
  virtual RunResult play(const std::string& sound_file) const = 0;

  // The environment that reaches this server alone, for the program and
  // the server's client tools.
  const Env& env() const { return env_; }
  // Runs a client tool of the server to its end.
  RunResult client(const std::string& program, std::vector<std::string> args,
                   Ms timeout = Ms(30000)) const;
  // A path in the server's own folder.
  std::string file(const std::string& name) const { return dir_.file(name); }

 protected:
  // Makes the folders home, run (owner only), config and state, and an
  // environment of the sanitizers' settings, PATH, HOME, the XDG folders
  // and a PulseAudio client configuration without autospawn.
  SoundServer();
  // Adds a variable to env().
  void add_env(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
  }

 private:
  TempDir dir_;
  Env env_;
};

// A kind of server, for tests that run on each.
struct SoundServerKind {
  std::string name;
  // Why this machine cannot run the server (its packages are missing), or
  // nothing.
  std::optional<std::string> (*missing)();
  // A server whose daemons have not been started yet.
  std::unique_ptr<SoundServer> (*make)();
};

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_SOUND_SERVER_H_
