// The live session: what the host's start, update and stop commands do.
#ifndef REV_RUNTIME_SESSION_H_
#define REV_RUNTIME_SESSION_H_

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/wanted_device.h"
#include "config/shared_config.h"
#include "engine/start_failure.h"
#include "ipc/exit_status.h"
#include "ipc/messages.h"
#include "mailbox/mailbox.h"
#include "report/out.h"

namespace rev {

struct LoadedModels;

// Carries out the host's start, update and stop commands: a start loads and
// warms up the models, opens the microphone and runs the capture, analyse
// and decode threads until the next stop or start. Used from the command
// loop's thread only.
class Session {
 public:
  // Longest wait for the capture thread's first event at a start.
  static constexpr std::chrono::seconds kMicOpenWait{10};

  explicit Session(Out out);
  // Stops a running session first.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles a Start, Update or Stop command (a Probe is ignored).
  //
  // Start stops a running session, then reports "loading model", loads
  // the models, reports "warming up", warms the engine up, opens the
  // microphone and, once it is open, sends the ready event and "calibrating
  // microphone" and starts the session threads (the analyse thread reports
  // listening). A refused language list leaves the session idle; every
  // other failure is reported ("start failed: {} {}" and an error state)
  // and returns the exit status the process must end with: the model
  // load's own (kExitModel, or kExitGpu with the GPU requested), for a
  // failed warm-up kExitGpu with the GPU requested and kExitWarmUp without,
  // kExitMicrophone when the microphone fails or does not open within
  // kMicOpenWait.
  //
  // Update (only logged when idle) refuses a bad language list and a mode
  // change with an error event; otherwise it sets the wanted device and
  // then the live settings, and sends nothing.
  //
  // Stop stops a running session and always reports the idle state.
  std::optional<stt::ExitStatus> handle(const stt::Command& command);

  // Ends the running session, if any: sets its stop flag, wakes the decode
  // thread and joins capture, analyse and decode threads in that order.
  // On return the device is closed, the utterance in progress has been
  // flushed and every waiting decode has sent its event.
  void stop_running();

 private:
  // What a running session consists of; everything else belongs to its
  // threads.
  struct Running {
    std::thread capture;
    std::thread analyze;
    std::thread decode;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<SharedConfig> config;
    std::shared_ptr<WantedDevice> device;
    std::shared_ptr<Mailbox> mailbox;
  };

  struct WarmModels;
  struct Microphone;

  std::optional<stt::ExitStatus> start(const stt::StartCommand& command);
  // Reports "loading model", loads the models, reports "warming up" and
  // warms the engine up.
  std::expected<WarmModels, StartFailure> load_and_warm_up(
      const stt::StartCommand& command) const;
  // Starts the capture thread on the wanted device (the default when none).
  static Microphone spawn_microphone(const std::optional<std::string>& wanted);
  // Waits up to kMicOpenWait for the capture thread's first event: the
  // opened device's name, or the failure, with the thread stopped and
  // joined (left to end by itself when it never answered).
  static std::expected<std::string, StartFailure> wait_for_microphone(Microphone& microphone);
  // Starts the analyse and decode threads beside the capture thread and
  // keeps the lot as the running session.
  void start_threads(const stt::StartCommand& command, std::vector<std::string> languages,
                     LoadedModels models, Microphone microphone, const std::string& device_name);

  void update(const stt::UpdateCommand& command);

  // Logs the failure and reports it as the error state; returns `status`.
  std::optional<stt::ExitStatus> fail_start(stt::ErrorCode code, const std::string& message,
                                            std::optional<stt::ExitStatus> status);
  void send_state(stt::SidecarState state, std::optional<std::string> device_name,
                  std::optional<std::string> message) const;

  Out out_;
  std::optional<Running> running_;
};

}  // namespace rev

#endif  // REV_RUNTIME_SESSION_H_
