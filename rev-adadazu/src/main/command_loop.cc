#include "main/command_loop.h"

#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "filter/utf8.h"
#include "ipc/command_reader.h"
#include "ipc/exit_status.h"
#include "ipc/messages.h"
#include "main/line_reader.h"
#include "main/probe.h"
#include "report/log.h"
#include "report/out.h"
#include "runtime/session.h"

namespace rev {

namespace {

// How long the process waits for queued events to reach stdout before it
// ends. Bounded so a host that stopped reading cannot keep it alive.
constexpr std::chrono::seconds kDrainTimeout{2};

}  // namespace

int run_command_loop(int input_fd) {
  Out out = Out::spawn();
  auto session = std::make_unique<Session>(out);
  {
    LineReader reader(input_fd);
    while (true) {
      std::expected<std::string, LineEnd> line = reader.next();
      if (!line) break;
      // Trimming would replace the bytes of a line that is not UTF-8; the
      // reader refuses it as it stands.
      const std::string text = is_valid_utf8(*line) ? trim_white_space(*line) : *line;
      if (text.empty()) continue;

      std::expected<stt::Command, std::string> command = stt::read_command(text);
      if (!command) {
        out.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kBadCommand, command.error()}});
        continue;
      }
      if (std::holds_alternative<stt::ProbeCommand>(*command)) {
        out.send(probe_event());
        continue;
      }
      if (std::optional<stt::ExitStatus> status = session->handle(*command)) {
        // The failed start's state event has to reach the host first.
        out.flush(kDrainTimeout);
        std::_Exit(*status);
      }
    }
  }
  session->stop_running();
  log_line("stdin closed, exiting");
  session.reset();
  out.flush(kDrainTimeout);
  return stt::kExitNormal;
}

}  // namespace rev
