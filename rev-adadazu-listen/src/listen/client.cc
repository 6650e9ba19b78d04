#include "listen/client.h"

#include <poll.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <charconv>
#include <set>
#include <vector>

#include "ipc/exit_status.h"
#include "listen/diagnostic_log.h"
#include "listen/diagnostic_warning.h"
#include "listen/event_log.h"
#include "listen/event_reader.h"
#include "listen/keys.h"
#include "listen/replay_mic.h"
#include "listen/screen.h"
#include "listen/sidecar.h"
#include "listen/signals.h"
#include "listen/start_failure.h"

namespace listen {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After the sidecar has read a replayed file to its end (not after the
// file's length from the ready event: a sidecar held up on a busy machine
// reads it later): time for its last utterance to end (0.6 s of silence)
// before the stop, which flushes anything still open.
constexpr milliseconds kReplayTail{1500};
// How long a stop asked for by SIGTERM or SIGHUP may take in all: the
// pending finals, not a start (one still starting is ended at once).
constexpr milliseconds kTerminateTimeout{10000};
// How long the sidecar may take to exit once its stdout has ended.
constexpr milliseconds kExitTimeout{10000};
constexpr milliseconds kDevicesTimeout{15000};
// Diagnostic lines kept for explaining a failed start.
constexpr size_t kKeptDiagnostics = 64;

std::expected<std::vector<stt::InputDevice>, std::string> query_devices(
    const ClientPaths& paths, const std::vector<std::pair<std::string, std::string>>& env) {
  std::expected<std::string, std::string> out =
      run_to_end({.program = paths.sidecar, .args = {"--devices"}, .env = env}, kDevicesTimeout);
  if (!out) return std::unexpected(out.error());
  std::expected<stt::Event, std::string> event = parse_event(out->substr(0, out->find('\n')));
  if (!event) return std::unexpected("unreadable device list: " + event.error());
  const auto* list = std::get_if<stt::InputDevicesEvent>(&event->body);
  if (list == nullptr) return std::unexpected("unexpected answer to --devices");
  return list->devices;
}

class Session {
 public:
  Session(const ListenArgs& args, const ClientPaths& paths)
      : args_(args),
        paths_(paths),
        screen_({.terminal = ::isatty(1) == 1,
                 .colour = ::isatty(1) == 1 && std::getenv("NO_COLOR") == nullptr &&
                           std::string_view(std::getenv("TERM") ? std::getenv("TERM") : "") != "dumb",
                 .verbose = args.verbose,
                 .default_vad = args.vad_default ? args.vad_path : std::string()}),
        stop_wait_(args.stop_wait_s) {}

  int run();

 private:
  nlohmann::json settings(const char* cmd) const;
  void on_line(const std::string& line);
  void on_event(const stt::Event& event);
  void on_key(char key);
  // Returns the exit status when the signals end the client at once.
  std::optional<int> on_signals(const SignalsTaken& taken);
  void next_device();
  void stop();
  int finish();
  int start_failed(const ChildExit& exit);
  int fail(const std::string& text, int status = 1);
  void read_stderr();

  const ListenArgs& args_;
  const ClientPaths& paths_;
  Screen screen_;
  std::optional<ReplayMic> replay_;
  std::optional<EventLog> events_;
  std::optional<DiagnosticLog> log_;
  std::optional<Sidecar> sidecar_;
  LineSplitter out_lines_, err_lines_;
  std::deque<std::string> diagnostics_;  // the latest stderr lines

  std::set<uint32_t> open_utterances_;  // seen, and their finals not yet
  std::optional<Clock::time_point> stopped_at_;
  std::vector<stt::InputDevice> devices_;
  std::optional<std::string> device_;  // wanted by the client
  std::string current_device_;         // as the sidecar names it
  std::optional<stt::StateEvent> error_state_;
  bool ready_ = false;
  bool replay_played_ = false;  // the auto stop is set
  bool stopping_ = false;
  bool idle_ = false;
  int terminated_by_ = 0;  // SIGTERM or SIGHUP asked for the stop
  // After a stop the sidecar may be quiet this long: it decodes the pending
  // finals one after the other (a start still loading comes first), so each
  // event it sends puts the deadline back.
  const std::chrono::seconds stop_wait_;
  std::optional<Clock::time_point> auto_stop_at_, quiet_deadline_, terminate_deadline_;
};

nlohmann::json Session::settings(const char* cmd) const {
  nlohmann::json command = {{"cmd", cmd},
                            {"mode", stt::to_wire(args_.mode)},
                            {"languages", args_.languages},
                            {"prompt", args_.prompt}};
  if (std::string_view(cmd) == "start") {
    command["modelPath"] = args_.model_path;
    command["vadModelPath"] = args_.vad_path;
    command["threads"] = args_.threads;
    command["useGpu"] = args_.use_gpu;
  }
  command["device"] = device_ ? nlohmann::json(*device_) : nlohmann::json(nullptr);
  command["fixedWords"] = args_.fixed_words;
  return command;
}

int Session::run() {
  if (args_.events_path) {
    std::expected<EventLog, std::string> log = EventLog::open(*args_.events_path);
    if (!log) return fail(log.error(), 2);
    events_.emplace(std::move(*log));
  }
  if (std::expected<DiagnosticLog, std::string> log =
          DiagnosticLog::open(args_.log_path, paths_.sidecar)) {
    log_.emplace(std::move(*log));
  } else {
    screen_.notice("no diagnostic log: " + log.error());
  }

  std::vector<std::pair<std::string, std::string>> env;
  device_ = args_.device;
  if (args_.replay_wav) {
    std::expected<ReplayMic, std::string> mic = ReplayMic::create(*args_.replay_wav, paths_.virtual_mic);
    if (!mic) return fail(mic.error(), 2);
    replay_.emplace(std::move(*mic));
    env.emplace_back("ALSA_CONFIG_PATH", replay_->config_path());
    device_ = ReplayMic::device_name();
  }
  if (std::expected<std::vector<stt::InputDevice>, std::string> list = query_devices(paths_, env)) {
    devices_ = std::move(*list);
  } else {
    screen_.notice("no device list: " + list.error());
  }

  Signals signals;
  std::expected<Sidecar, std::string> child = Sidecar::spawn({.program = paths_.sidecar, .env = env});
  if (!child) return fail(child.error());
  sidecar_.emplace(std::move(*child));
  KeyInput keys;
  if (keys.fd() >= 0) screen_.notice("keys: d next capture device · q stop · Ctrl-C stop");
  if (!sidecar_->write_line(settings("start").dump())) return finish();

  while (sidecar_->out_fd() >= 0) {
    const auto now = Clock::now();
    if (replay_ && ready_ && !replay_played_ && replay_->played()) {
      replay_played_ = true;
      auto_stop_at_ = now + kReplayTail;
    }
    if (auto_stop_at_ && now >= *auto_stop_at_) {
      auto_stop_at_.reset();
      stop();
    }
    const bool terminate_passed = terminate_deadline_ && now >= *terminate_deadline_;
    if (terminate_passed || (quiet_deadline_ && now >= *quiet_deadline_)) {
      sidecar_->kill();
      const std::string what =
          terminate_passed
              ? fmt::format("rev-adadazu did not stop within {} s", kTerminateTimeout.count() / 1000)
              : fmt::format("rev-adadazu sent nothing for {} s after the stop (--stop-wait)",
                            stop_wait_.count());
      if (terminated_by_ != 0) {
        return fail("stopped; " + what + " and was killed, finals still pending were lost",
                    128 + terminated_by_);
      }
      return fail(what + " and was killed; finals still pending were lost");
    }
    int timeout = 200;
    for (const auto& at : {auto_stop_at_, quiet_deadline_, terminate_deadline_}) {
      if (at) {
        const long left = std::chrono::duration_cast<milliseconds>(*at - now).count() + 1;
        timeout = static_cast<int>(std::clamp<long>(left, 0, timeout));
      }
    }
    pollfd fds[4] = {{sidecar_->out_fd(), POLLIN, 0},
                     {sidecar_->err_fd(), POLLIN, 0},
                     {keys.fd(), POLLIN, 0},
                     {signals.fd(), POLLIN, 0}};
    if (::poll(fds, 4, timeout) < 0) continue;  // a signal: its byte is in the pipe
    if (std::optional<int> status = on_signals(signals.take())) return *status;
    if (fds[2].revents != 0) {
      for (char key : keys.read()) on_key(key);
    }
    read_stderr();
    std::string bytes;
    sidecar_->read_out(bytes);
    for (const std::string& line : out_lines_.feed(bytes)) on_line(line);
    if (stopped_at_ && !idle_) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *stopped_at_);
      screen_.stop_progress(static_cast<int>(open_utterances_.size()), static_cast<int>(waited.count()));
    }
  }
  if (std::optional<std::string> last = out_lines_.rest()) on_line(*last);
  return finish();
}

std::optional<int> Session::on_signals(const SignalsTaken& taken) {
  if (taken.resized) screen_.resize();
  if (taken.terminations > 0) {
    // The system ends the client: stop in order, but never wait for a
    // start (a large model may load for minutes; nothing can be lost yet)
    // nor long for the pending finals.
    terminated_by_ = taken.last_termination;
    if (!ready_ && !error_state_) {
      sidecar_->kill();
      screen_.leave();
      screen_.notice("stopped");
      return 0;
    }
    if (!terminate_deadline_ && !error_state_) terminate_deadline_ = Clock::now() + kTerminateTimeout;
    stop();
  }
  if (taken.quit) {
    sidecar_->kill();
    return fail("stopped at once; finals still pending were lost", 128 + SIGQUIT);
  }
  if (taken.interrupts > 0) {
    // A second Ctrl-C while the first stop runs: at once.
    if ((stopping_ && !idle_) || taken.interrupts > 1) {
      sidecar_->kill();
      return fail("stopped at once; finals still pending were lost", 128 + SIGINT);
    }
    stop();
  }
  return std::nullopt;
}

void Session::read_stderr() {
  std::string bytes;
  sidecar_->read_err(bytes);
  std::vector<std::string> lines = err_lines_.feed(bytes);
  if (sidecar_->err_fd() < 0) {
    if (std::optional<std::string> last = err_lines_.rest()) lines.push_back(*last);
  }
  for (std::string& line : lines) {
    if (log_) log_->write(line);
    screen_.diagnostic(line);
    if (std::optional<std::string> warning = diagnostic_warning(line)) screen_.warning(*warning);
    diagnostics_.push_back(std::move(line));
    if (diagnostics_.size() > kKeptDiagnostics) diagnostics_.pop_front();
  }
}

void Session::on_line(const std::string& line) {
  if (events_) events_->write(line);
  if (quiet_deadline_) quiet_deadline_ = Clock::now() + stop_wait_;
  std::expected<stt::Event, std::string> event = parse_event(line);
  if (!event) {
    screen_.notice("unreadable event (" + event.error() + "): " + line, true);
    return;
  }
  on_event(*event);
}

void Session::on_event(const stt::Event& event) {
  screen_.show(event);
  if (const auto* e = std::get_if<stt::StateEvent>(&event.body)) {
    if (e->device_name) current_device_ = *e->device_name;
    if (e->state == stt::SidecarState::kError) {
      // Every failed start but a refused language list ends the sidecar;
      // closing its stdin ends it in that case too.
      error_state_ = *e;
      sidecar_->close_stdin();
    } else if (e->state == stt::SidecarState::kIdle && stopping_) {
      idle_ = true;
      sidecar_->close_stdin();
    }
  } else if (const auto* e = std::get_if<stt::TranscriptEvent>(&event.body)) {
    // Finals come in order, one for each utterance.
    if (e->is_final) {
      open_utterances_.erase(open_utterances_.begin(), open_utterances_.upper_bound(e->utterance_id));
    } else {
      open_utterances_.insert(e->utterance_id);
    }
  } else if (const auto* e = std::get_if<stt::ErrorEvent>(&event.body)) {
    // A final that could not be decoded: "utterance 3 dropped: …".
    constexpr std::string_view kUtterance = "utterance ";
    const std::string_view message = e->message;
    uint32_t id = 0;
    if (e->code == stt::ErrorCode::kDecodeFailed && message.starts_with(kUtterance)) {
      const char* first = message.data() + kUtterance.size();
      const auto [end, ec] = std::from_chars(first, message.data() + message.size(), id);
      if (ec == std::errc() && std::string_view(end, message.data() + message.size()).starts_with(" dropped: ")) {
        open_utterances_.erase(id);
      }
    }
  } else if (const auto* e = std::get_if<stt::ReadyEvent>(&event.body)) {
    ready_ = true;
    if (e->device_name) current_device_ = *e->device_name;
  }
}

void Session::on_key(char key) {
  if (key == 'q' || key == 'Q') stop();
  if (key == 'd' || key == 'D') next_device();
}

void Session::next_device() {
  if (stopping_) return;
  if (devices_.empty()) {
    screen_.notice("no capture devices listed");
    return;
  }
  size_t next = 0;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].name == current_device_) next = (i + 1) % devices_.size();
  }
  if (devices_[next].name == current_device_) {
    screen_.notice("no other capture device");
    return;
  }
  device_ = devices_[next].name;
  // The session goes on; the sidecar opens the device beside the current
  // one, switches over without a gap and reports listening with its name.
  if (sidecar_->write_line(settings("update").dump())) {
    screen_.notice("switching to " + *device_);
  }
}

void Session::stop() {
  if (stopping_ || error_state_) return;
  stopping_ = true;
  stopped_at_ = Clock::now();
  quiet_deadline_ = *stopped_at_ + stop_wait_;
  screen_.stopping();
  sidecar_->write_line(R"({"cmd":"stop"})");
}

int Session::finish() {
  std::optional<ChildExit> exit = sidecar_->wait(kExitTimeout);
  if (!exit) exit = sidecar_->kill();
  // Its last diagnostic lines; stderr ends with the process (or soon after,
  // should something it started still hold it).
  const auto until = Clock::now() + milliseconds(2000);
  while (sidecar_->err_fd() >= 0 && Clock::now() < until) {
    pollfd fd{sidecar_->err_fd(), POLLIN, 0};
    ::poll(&fd, 1, 100);
    read_stderr();
  }

  if (error_state_) return start_failed(*exit);
  if (idle_ && exit->code == stt::kExitNormal) {
    if (terminated_by_ != 0) {
      screen_.leave();
      screen_.notice("stopped");
    } else {
      screen_.close();
    }
    return 0;
  }
  if (exit->code == stt::kExitNormal) {
    return fail("rev-adadazu ended by itself before the session was stopped (exit status 0)");
  }
  std::string how = "rev-adadazu ended unexpectedly: rev-adadazu " + describe(*exit);
  if (exit->code) how += fmt::format(" ({})", stt::exit_meaning(*exit->code));
  return fail(how, exit->code.value_or(1));
}

int Session::start_failed(const ChildExit& exit) {
  const stt::StateEvent& e = *error_state_;
  screen_.leave();
  screen_.notice(fmt::format("rev-adadazu could not start: {} ({})", e.message.value_or("no message"),
                             e.code ? stt::to_wire(*e.code) : "no code"),
                 true);
  for (const std::string& line :
       explain_start_failure(e, args_, {diagnostics_.begin(), diagnostics_.end()})) {
    screen_.notice(line, true);
  }
  // A refused language list leaves the sidecar idle; it ends in order when
  // its stdin closes, and the fault is in this client's command line.
  if (is_command_line_failure(e) && exit.code == stt::kExitNormal) return 2;
  std::string how = "rev-adadazu " + describe(exit);
  if (exit.code && *exit.code != stt::kExitNormal) {
    how += fmt::format(" ({})", stt::exit_meaning(*exit.code));
  }
  return fail(how, exit.code.value_or(stt::kExitNormal) != stt::kExitNormal ? *exit.code : 1);
}

int Session::fail(const std::string& text, int status) {
  screen_.leave();
  screen_.notice(text, true);
  if (log_ && sidecar_) screen_.notice("its diagnostic lines are in " + log_->path());
  return status;
}

}  // namespace

int run_session(const ListenArgs& args, const ClientPaths& paths) {
  return Session(args, paths).run();
}

int list_devices(const ClientPaths& paths) {
  std::expected<std::vector<stt::InputDevice>, std::string> devices = query_devices(paths, {});
  if (!devices) {
    std::fprintf(stderr, "rev-adadazu-listen: %s\n", devices.error().c_str());
    return 1;
  }
  if (devices->empty()) std::printf("no capture devices\n");
  for (const stt::InputDevice& d : *devices) {
    std::printf("%s%s\n", d.name.c_str(), d.is_default ? "  (default)" : "");
  }
  return 0;
}

}  // namespace listen
