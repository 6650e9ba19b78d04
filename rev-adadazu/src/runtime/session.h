#ifndef REV_RUNTIME_SESSION_H_
#define REV_RUNTIME_SESSION_H_

#include <optional>

#include "ipc/messages.h"
#include "out/out.h"

namespace rev {

// Carries out the host's start, update and stop commands. Used from the
// command loop's thread only.
class Session {
 public:
  explicit Session(Out out);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles a Start, Update or Stop command. Returns an exit status when the
  // process has to end with it.
  std::optional<int> handle(const stt::Command& command);

  // Ends the running session, if any, and waits for its threads.
  void stop_running();

 private:
  Out out_;
};

}  // namespace rev

#endif  // REV_RUNTIME_SESSION_H_
