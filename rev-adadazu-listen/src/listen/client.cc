#include "listen/client.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "listen/event_log.h"
#include "listen/event_reader.h"
#include "listen/exit_meaning.h"
#include "listen/keys.h"
#include "listen/replay_mic.h"
#include "listen/screen.h"
#include "listen/sidecar.h"
#include "listen/stop_signals.h"

namespace listen {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After a replayed file has played: time for its last utterance to end
// (0.6 s of silence) before the stop, which flushes anything still open.
constexpr milliseconds kReplayTail{1500};
// How long a stop may take: a start still loading a large model comes
// first, then the pending finals are decoded.
constexpr milliseconds kStopTimeout{120000};
// How long the sidecar may take to exit once its stdout has ended.
constexpr milliseconds kExitTimeout{10000};
constexpr milliseconds kDevicesTimeout{15000};

std::string default_log_path() {
  const char* base = std::getenv("TMPDIR");
  return fmt::format("{}/rev-adadazu-listen-{}.log",
                     base != nullptr && *base != '\0' ? base : "/tmp", ::getuid());
}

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
                 .verbose = args.verbose}) {}

  int run();

 private:
  nlohmann::json settings(const char* cmd) const;
  void on_line(const std::string& line);
  void on_event(const stt::Event& event);
  void on_key(char key);
  void next_device();
  void stop();
  int finish();
  int fail(const std::string& text, int status = 1);
  void read_stderr();

  const ListenArgs& args_;
  const ClientPaths& paths_;
  Screen screen_;
  std::optional<ReplayMic> replay_;
  std::optional<EventLog> events_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_{nullptr, std::fclose};
  std::string log_path_;
  std::optional<Sidecar> sidecar_;
  LineSplitter out_lines_, err_lines_;

  std::vector<stt::InputDevice> devices_;
  std::optional<std::string> device_;  // wanted by the client
  std::string current_device_;         // as the sidecar names it
  std::optional<stt::StateEvent> error_state_;
  bool stopping_ = false;
  bool idle_ = false;
  std::optional<Clock::time_point> auto_stop_at_, stop_deadline_;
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
    command["useGpu"] = false;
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
  log_path_ = args_.log_path.value_or(default_log_path());
  log_.reset(std::fopen(log_path_.c_str(), "w"));
  if (!log_) screen_.notice("cannot write the diagnostic log " + log_path_);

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

  StopSignals signals;
  std::expected<Sidecar, std::string> child = Sidecar::spawn({.program = paths_.sidecar, .env = env});
  if (!child) return fail(child.error());
  sidecar_.emplace(std::move(*child));
  KeyInput keys;
  if (keys.fd() >= 0) screen_.notice("keys: d next capture device · q stop · Ctrl-C stop");
  if (!sidecar_->write_line(settings("start").dump())) return finish();

  while (sidecar_->out_fd() >= 0) {
    const auto now = Clock::now();
    if (auto_stop_at_ && now >= *auto_stop_at_) {
      auto_stop_at_.reset();
      stop();
    }
    if (stop_deadline_ && now >= *stop_deadline_) {
      sidecar_->kill();
      return fail(fmt::format("rev-adadazu did not stop within {} s and was killed",
                              kStopTimeout.count() / 1000));
    }
    int timeout = 200;
    for (const auto& at : {auto_stop_at_, stop_deadline_}) {
      if (at) {
        const auto left = std::chrono::duration_cast<milliseconds>(*at - now).count() + 1;
        timeout = std::min<int>(timeout, static_cast<int>(std::max<long>(left, 0)));
      }
    }
    pollfd fds[4] = {{sidecar_->out_fd(), POLLIN, 0},
                     {sidecar_->err_fd(), POLLIN, 0},
                     {keys.fd(), POLLIN, 0},
                     {signals.fd(), POLLIN, 0}};
    if (::poll(fds, 4, timeout) < 0) continue;  // a signal: its byte is in the pipe
    if (const int count = signals.take(); count > 0) {
      if (stopping_ && !idle_) {
        sidecar_->kill();
        return fail("stopped at once; finals still pending were lost", 130);
      }
      stop();
    }
    if (fds[2].revents != 0) {
      for (char key : keys.read()) on_key(key);
    }
    read_stderr();
    std::string bytes;
    sidecar_->read_out(bytes);
    for (const std::string& line : out_lines_.feed(bytes)) on_line(line);
  }
  if (std::optional<std::string> last = out_lines_.rest()) on_line(*last);
  return finish();
}

void Session::read_stderr() {
  std::string bytes;
  sidecar_->read_err(bytes);
  std::vector<std::string> lines = err_lines_.feed(bytes);
  if (sidecar_->err_fd() < 0) {
    if (std::optional<std::string> last = err_lines_.rest()) lines.push_back(*last);
  }
  for (const std::string& line : lines) {
    if (log_) std::fprintf(log_.get(), "%s\n", line.c_str()), std::fflush(log_.get());
    screen_.diagnostic(line);
  }
}

void Session::on_line(const std::string& line) {
  if (events_) events_->write(line);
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
  } else if (const auto* e = std::get_if<stt::ReadyEvent>(&event.body)) {
    if (e->device_name) current_device_ = *e->device_name;
    if (replay_) {
      auto_stop_at_ = Clock::now() + milliseconds(static_cast<long>(replay_->seconds() * 1000)) +
                      kReplayTail;
    }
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
  // The session goes on; the sidecar takes up the device within about 2 s
  // and then reports listening with its name.
  if (sidecar_->write_line(settings("update").dump())) {
    screen_.notice("switching to " + *device_);
  }
}

void Session::stop() {
  if (stopping_ || error_state_) return;
  stopping_ = true;
  stop_deadline_ = Clock::now() + kStopTimeout;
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

  std::string meaning;
  if (exit->code) meaning = fmt::format(" ({})", exit_meaning(*exit->code));
  const std::string how = "rev-adadazu " + describe(*exit) + meaning;
  const int status = exit->code.value_or(0) != 0 ? *exit->code : 1;
  if (error_state_) {
    screen_.notice(fmt::format("rev-adadazu could not start: {} ({})",
                               error_state_->message.value_or("no message"),
                               error_state_->code ? stt::to_wire(*error_state_->code) : "no code"),
                   true);
    return fail(how, status);
  }
  if (!idle_ || exit->code != 0) return fail("rev-adadazu ended unexpectedly: " + how, status);
  screen_.close();
  return 0;
}

int Session::fail(const std::string& text, int status) {
  screen_.notice(text, true);
  if (log_ && sidecar_) screen_.notice("its diagnostic lines are in " + log_path_);
  screen_.close();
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
