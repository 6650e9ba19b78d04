/*
 * Prepares process-wide settings, parses the arguments and runs one mode. The one-line modes write
 * straight to the descriptor and return, while a WAV run and a bad command line leave through
 * std::exit. With no mode chosen, control passes to the command loop on stdin.
 */
#include "main/entry.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "capture/input_layer.h"
#include "engine/gpu_device.h"
#include "engine/version.h"
#include "ipc/exit_status.h"
#include "ipc/messages.h"
#include "main/args.h"
#include "main/command_loop.h"
#include "main/heap_policy.h"
#include "main/probe.h"
#include "main/quiet_logs.h"
#include "report/log.h"
#include "runtime/wav_run.h"

namespace rev {

namespace {

// Direct write for the one-line modes and the usage lines; a failure is
// ignored like a closed pipe would be, the process ends with its status
// anyway.
void write_all(int fd, std::string_view text) {
  // A write may take only part of the text, so the rest is tried again. An interrupted write is
  // repeated; a result of zero ends the loop, which could otherwise spin.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}
void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace

int run_main(int argc, char** argv) {
  keep_large_allocations_mapped();
  // With the signal ignored, writing to a closed pipe fails with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  quiet_whisper_logs();

  // An argc of 0 gives an empty list instead of skipping a program name that is not there.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::expected<ParsedArgs, std::string> parsed = parse_args(args);
  if (!parsed) {
    log_line(parsed.error());
    if (is_unknown_argument(parsed.error())) write_stderr(usage_text());
    std::exit(stt::kExitBadInput);
  }

  // The order decides when several modes are given: --version, --probe, --devices, then --wav.
  if (parsed->version) {
    write_stdout(fmt::format("rev-adadazu 0.1.0 backend={} whisper={}\n", gpu_backend_name(),
                             engine_version()));
    return stt::kExitNormal;
  }
  if (parsed->probe) {
    write_stdout(probe_event().to_line());
    return stt::kExitNormal;
  }
  if (parsed->devices) {
    write_stdout(stt::Event{stt::InputDevicesEvent{list_input_devices()}}.to_line());
    return stt::kExitNormal;
  }
  if (parsed->wav) std::exit(run_wav(*parsed->wav));
  return run_command_loop(STDIN_FILENO);
}

}  // namespace rev
