/*
 * Builds an isolated environment for a sound server and runs processes in it. The SoundServer
 * constructor makes the folders first, then the variables that point to them, and client() runs
 * tools with those variables alone. Daemons are started with their output going to a log, which
 * log_tail() reads back, and are ended by a signal followed by a wait.
 */
#include "support/sound_server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rev::testing {

Env sanitizer_env() {
  Env vars;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) vars.emplace_back(name, value);
  }
  const char* tsan = std::getenv("TSAN_OPTIONS");
  // Options already set are kept: "halt_on_error=1" becomes "halt_on_error=1:suppressions=" plus
  // the file.
  vars.emplace_back("TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") +
                                        ":suppressions=" + REV_SOUND_SERVER_TSAN_SUPPRESSIONS);
  return vars;
}

std::expected<Process, std::string> start_daemon(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const Env& env, const std::string& log) {
  // The shell gives way to the daemon, so the pid is the daemon's.
  std::vector<std::string> sh_args = {"-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "sh",
                                      log, program};
  // The literal "sh" becomes $0, so the log is $1. After the shift, "$@" is the program and these
  // arguments, each still one word even if it contains spaces.
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return Process::start(
      {.program = "/bin/sh", .args = std::move(sh_args), .set_env = env, .inherit_env = false});
}

std::string log_tail(const std::string& log, size_t limit) {
  std::ifstream in(log, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // With a limit of 4000, a 5000-byte log loses its first 1000 bytes and the ellipsis marks the
  // cut.
  return all.size() > limit ? "…" + all.substr(all.size() - limit) : all;
}

ExitStatus end_daemon(Process& daemon, int signal, Ms patience) {
  ::kill(daemon.pid(), signal);
  if (std::optional<ExitStatus> status = daemon.wait(patience)) return *status;
  ::kill(daemon.pid(), SIGKILL);
  // A default ExitStatus is returned if the process has not ended 10 seconds after SIGKILL.
  return daemon.wait(Ms(10000)).value_or(ExitStatus{});
}

SoundServer::SoundServer() {
  for (const char* sub : {"home", "run", "config", "state"}) {
    std::filesystem::create_directories(dir_.file(sub));
  }
  // XDG runtime folders must be open to their owner alone, which a usual umask does not ensure.
  std::filesystem::permissions(dir_.file("run"), std::filesystem::perms::owner_all);
  write_file_atomically(dir_.file("client.conf"), "autospawn = no\n");
  env_ = sanitizer_env();
  env_.insert(env_.end(), {{"PATH", "/usr/bin:/bin"},
                           {"HOME", dir_.file("home")},
                           {"XDG_RUNTIME_DIR", dir_.file("run")},
                           {"XDG_CONFIG_HOME", dir_.file("config")},
                           {"XDG_STATE_HOME", dir_.file("state")},
                           {"PULSE_CLIENTCONFIG", dir_.file("client.conf")}});
}

RunResult SoundServer::client(const std::string& program, std::vector<std::string> args,
                              Ms timeout) const {
  return run_process({.program = program, .args = std::move(args), .set_env = env_,
                      .inherit_env = false},
                     {}, timeout)
      .value();
}

}  // namespace rev::testing
