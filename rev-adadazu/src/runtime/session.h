#ifndef REV_RUNTIME_SESSION_H_
#define REV_RUNTIME_SESSION_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/wanted_device.h"
#include "config/shared_config.h"
#include "ipc/messages.h"
#include "mailbox/mailbox.h"
#include "out/out.h"

namespace rev {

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
  // and returns the exit status the process must end with: 3 for a model
  // problem, 5 with the GPU requested, 6 for a failed warm-up, 4 when the
  // microphone fails or does not open within kMicOpenWait.
  //
  // Update (only logged when idle) refuses a bad language list and a mode
  // change with an error event; otherwise it sets the wanted device and
  // then the live settings, and sends nothing.
  //
  // Stop stops a running session and always reports the idle state.
  std::optional<int> handle(const stt::Command& command);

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

  std::optional<int> start(const stt::StartCommand& command);
  void update(const stt::UpdateCommand& command);

  // Logs the failure and reports it as the error state; returns `status`.
  std::optional<int> fail_start(stt::ErrorCode code, const std::string& message,
                                std::optional<int> status);
  void send_state(stt::SidecarState state, std::optional<std::string> device_name,
                  std::optional<std::string> message) const;

  Out out_;
  std::optional<Running> running_;
};

}  // namespace rev

#endif  // REV_RUNTIME_SESSION_H_
