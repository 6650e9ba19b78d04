#include "runtime/session.h"

#include <utility>
#include <variant>

#include "out/log.h"

namespace rev {

Session::Session(Out out) : out_(std::move(out)) {}

std::optional<int> Session::handle(const stt::Command& command) {
  if (std::holds_alternative<stt::StartCommand>(command)) {
    log_line("start ignored: session controller not available");
  } else if (std::holds_alternative<stt::UpdateCommand>(command)) {
    log_line("update ignored: not running");
  } else if (std::holds_alternative<stt::StopCommand>(command)) {
    stop_running();
    out_.send(stt::Event{stt::StateEvent{stt::SidecarState::kIdle, {}, {}, {}}});
  }
  return std::nullopt;
}

void Session::stop_running() {}

}  // namespace rev
