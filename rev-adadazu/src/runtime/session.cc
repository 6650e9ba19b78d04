/*
 * Runs one live recognition session at a time on the host's commands. A start goes through the
 * models, the microphone and then the analyse and decode threads, each stage handing what it built
 * to the next; a failure goes out through fail_start and leaves running_ empty. The threads are
 * tied together by the audio bus, the mailbox, the settings and one stop flag, all held by shared
 * pointers. running_ keeps just what is needed to change or end them, and an update touches only
 * the settings and the wanted device.
 */
#include "runtime/session.h"

#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include "ring/audio_bus.h"
#include "capture/capture_event.h"
#include "capture/capture_thread.h"
#include "config/session_config.h"
#include "engine/gpu_device.h"
#include "engine/load_models.h"
#include "engine/version.h"
#include "lang/languages.h"
#include "mailbox/decode_thread.h"
#include "mailbox/mailbox_producer.h"
#include "report/log.h"
#include "runtime/analyze_thread.h"
#include "runtime/analyzer.h"
#include "runtime/available_cores.h"
#include "runtime/decoder.h"
#include "runtime/recognition_threads.h"

namespace rev {

namespace {

constexpr char kMicTimeout[] = "microphone did not open in time";
constexpr char kModeChange[] = "mode change requires restart";

}  // namespace

// What the models' part of a start yields.
struct Session::WarmModels {
  LoadedModels models;
  bool gpu_rules;  // decoding by the GPU's rules (decode_on_gpu)
  std::chrono::steady_clock::duration warm_up;
};

// The capture thread of a start and what the session shares with it.
struct Session::Microphone {
  std::shared_ptr<AudioBus> bus;
  // One flag for the capture, analyse and decode threads, so setting it once tells all three to
  // end.
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<WantedDevice> device;
  CaptureEventReceiver events;
  std::thread capture;
};

Session::Session(Out out) : out_(std::move(out)) {}

// The threads must be joined before running_ is destroyed: destroying a std::thread that is still
// joinable terminates the process.
Session::~Session() { stop_running(); }

std::optional<stt::ExitStatus> Session::handle(const stt::Command& command) {
  if (const auto* start_command = std::get_if<stt::StartCommand>(&command)) {
    return start(*start_command);
  }
  if (const auto* update_command = std::get_if<stt::UpdateCommand>(&command)) {
    update(*update_command);
  } else if (std::holds_alternative<stt::StopCommand>(command)) {
    // The idle state is sent after the joins, so it follows the events of the last utterance.
    stop_running();
    send_state(stt::SidecarState::kIdle, std::nullopt, std::nullopt);
  }
  return std::nullopt;
}

std::optional<stt::ExitStatus> Session::start(const stt::StartCommand& command) {
  // Runs before the command is checked, so even a start that is then refused ends the session
  // before it.
  stop_running();

  std::expected<std::vector<std::string>, std::string> languages =
      stt::validate_languages(command.languages);
  if (!languages) return fail_start(stt::ErrorCode::kBadCommand, languages.error(), std::nullopt);

  // The models come before the microphone, so a failed load or warm-up has no capture thread to
  // wind down.
  std::expected<WarmModels, StartFailure> warm = load_and_warm_up(command);
  if (!warm) return fail_start(warm.error().code, warm.error().message, warm.error().exit_code);

  Microphone microphone = spawn_microphone(command.device);
  std::expected<std::string, StartFailure> device_name = wait_for_microphone(microphone);
  if (!device_name) {
    return fail_start(device_name.error().code, device_name.error().message,
                      device_name.error().exit_code);
  }

  // Sent before the analyse and decode threads exist, so none of their events can come ahead of
  // it.
  out_.send(stt::Event{stt::ReadyEvent{
      decode_backend(warm->gpu_rules), *device_name, engine_version(),
      static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(warm->warm_up).count())}});
  send_state(stt::SidecarState::kStarting, *device_name, "calibrating microphone");
  start_threads(command, std::move(*languages), std::move(warm->models), std::move(microphone),
                *device_name);
  return std::nullopt;
}

std::expected<Session::WarmModels, StartFailure> Session::load_and_warm_up(
    const stt::StartCommand& command) const {
  send_state(stt::SidecarState::kStarting, std::nullopt, "loading model");
  const bool gpu_rules = decode_on_gpu(command.use_gpu);
  // The thread count follows gpu_rules, the outcome of decode_on_gpu, while load_models is given
  // the request itself.
  const uint32_t threads = recognition_threads(command.threads, available_cores(), gpu_rules);
  std::expected<LoadedModels, StartFailure> models =
      load_models(command.model_path, command.vad_model_path, command.mode, command.use_gpu,
                  threads);
  if (!models) return std::unexpected(std::move(models.error()));

  send_state(stt::SidecarState::kStarting, std::nullopt, "warming up");
  const auto warm = models->engine.warm_up();
  if (!warm) {
    // The code and exit status go by what the command asked for, not by gpu_rules.
    return std::unexpected(StartFailure{
        command.use_gpu ? stt::ErrorCode::kGpuInitFailed : stt::ErrorCode::kDecodeFailed,
        display(warm.error()), command.use_gpu ? stt::kExitGpu : stt::kExitWarmUp});
  }
  return WarmModels{std::move(*models), gpu_rules, *warm};
}

Session::Microphone Session::spawn_microphone(const std::optional<std::string>& wanted) {
  auto bus = AudioBus::create(AudioBus::kSessionSeconds);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [capture_sender, capture_events] = make_capture_event_queue();
  auto device = std::make_shared<WantedDevice>(wanted);
  // The thread gets its own shares of the bus, the flag and the device, which is why they can be
  // moved into the result below. The sender is handed over altogether; only the receiving end
  // stays here.
  std::thread capture = spawn_capture(bus, stop, std::move(capture_sender), device);
  return Microphone{std::move(bus), std::move(stop), std::move(device), std::move(capture_events),
                    std::move(capture)};
}

std::expected<std::string, StartFailure> Session::wait_for_microphone(Microphone& microphone) {
  const auto failed_start = [](stt::ErrorCode code, std::string message) {
    return std::unexpected(StartFailure{code, std::move(message), stt::kExitMicrophone});
  };
  CaptureEventReceiver::Received first = microphone.events.receive(kMicOpenWait);
  if (first.status == CaptureEventReceiver::Status::kTimeout) {
    // The thread is stuck inside the audio layer and may never come back;
    // joining it would hang the host. It ends by itself once the layer
    // returns (the stop flag is set), or with the process, which ends now.
    microphone.stop->store(true);
    // Needed because the Microphone is destroyed when start returns, and a thread neither joined
    // nor detached would terminate the process there.
    microphone.capture.detach();
    return failed_start(stt::ErrorCode::kMicUnavailable, kMicTimeout);
  }
  // The host sees the same code and text as for a timeout, but here the thread is ending, so it
  // can be joined.
  if (first.status == CaptureEventReceiver::Status::kClosed) {  // ended without a word
    microphone.stop->store(true);
    microphone.capture.join();
    return failed_start(stt::ErrorCode::kMicUnavailable, kMicTimeout);
  }
  // The capture thread's own code and message are passed on; only the exit status is fixed, to
  // kExitMicrophone.
  if (const auto* failed = std::get_if<CaptureFailed>(&first.event)) {
    microphone.stop->store(true);
    microphone.capture.join();
    return failed_start(failed->code, failed->message);
  }
  // Opened comes first; a reopen cannot precede it.
  const auto* opened = std::get_if<CaptureOpened>(&first.event);
  // std::get throws if the event is neither of the two, so a new kind of capture event needs its
  // own branch above.
  return opened != nullptr ? opened->device_name
                           : std::get<CaptureReopened>(first.event).device_name;
}

void Session::start_threads(const stt::StartCommand& command, std::vector<std::string> languages,
                            LoadedModels models, Microphone microphone,
                            const std::string& device_name) {
  // Shared by the session, which replaces the settings on an update, and the decoder. The analyser
  // is not given it.
  auto config = std::make_shared<SharedConfig>(SessionConfig{
      std::move(languages), command.prompt, command.fixed_words, command.device, command.mode});
  auto mailbox = std::make_shared<Mailbox>();
  const DecoderConfig decoder_config;
  // Has to happen before the engine is moved into the Decoder below.
  models.engine.set_abort_flag(mailbox->abort_flag());
  // Opened before either thread runs: the decode thread cannot end at a
  // stop before the analyse thread has posted its last final job.
  MailboxProducer producer(mailbox);
  std::thread analyze = spawn_analyze_thread(
      Analyzer(out_, microphone.bus, mailbox, std::move(models.vad), device_name,
               decoder_config.early_final),
      std::move(microphone.events), microphone.stop, mailbox, std::move(producer));
  // The flag is copied into both spawn calls and moved only into Running, so this order must stay:
  // moving it earlier would hand the decode thread a null pointer.
  std::thread decode = spawn_decode_thread(
      std::make_unique<Decoder>(std::move(models.engine), microphone.bus, config, out_,
                                decoder_config),
      mailbox, microphone.stop);

  // From here on update and stop_running treat the session as running.
  running_.emplace(Running{std::move(microphone.capture), std::move(analyze), std::move(decode),
                           std::move(microphone.stop), std::move(config),
                           std::move(microphone.device), std::move(mailbox)});
}

void Session::update(const stt::UpdateCommand& command) {
  if (!running_) {
    log_line("update ignored: not running");
    return;
  }
  std::expected<std::vector<std::string>, std::string> languages =
      stt::validate_languages(command.languages);
  if (!languages) {
    out_.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kBadCommand, languages.error()}});
    return;
  }

  // Two layers: the optional stays empty if the callback did not run, and the expected inside
  // holds either the new settings or the refusal of a mode change.
  std::optional<std::expected<SessionConfig, stt::ErrorCode>> next;
  const bool read = running_->config->read([&](const SessionConfig& current) {
    next = SessionConfig::apply_update(current, command.mode, std::move(*languages),
                                       command.prompt, command.device, command.fixed_words);
  });
  if (!read || !next) return;
  if (!*next) {
    out_.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kModeChangeRequiresRestart, kModeChange}});
    return;
  }
  // Each step skips itself when its lock is broken.
  running_->device->set((*next)->device);
  running_->config->replace(std::move(**next));
}

void Session::stop_running() {
  if (!running_) return;
  // Taken out of running_ first, so the session already counts as idle while the joins below wait.
  Running running = std::move(*running_);
  running_.reset();
  // The flag is set before the wake; a decode thread woken earlier could find it still clear and
  // go back to waiting.
  running.stop->store(true);
  running.mailbox->wake_all();
  running.capture.join();
  running.analyze.join();
  running.decode.join();
}

std::optional<stt::ExitStatus> Session::fail_start(stt::ErrorCode code,
                                                   const std::string& message,
                                                   std::optional<stt::ExitStatus> status) {
  logf("start failed: {} {}", stt::program_name(code), message);
  out_.send(stt::Event{stt::StateEvent{stt::SidecarState::kError, std::nullopt, message, code}});
  // With no status, as for a refused language list, the host gets the error state but handle asks
  // for no exit.
  return status;
}

void Session::send_state(stt::SidecarState state, std::optional<std::string> device_name,
                         std::optional<std::string> message) const {
  // The last field is the error code, left empty here; fail_start builds its own event to fill it.
  out_.send(stt::Event{stt::StateEvent{state, std::move(device_name), std::move(message), {}}});
}

}  // namespace rev
