// A program under a pseudo-terminal, as a person at a terminal runs it: its
// stdin, stdout and stderr are the terminal; what it draws is collected as
// the raw bytes written to the screen.
#ifndef REV_LISTEN_TESTS_SUPPORT_PTY_RUNNER_H_
#define REV_LISTEN_TESTS_SUPPORT_PTY_RUNNER_H_

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process_runner.h"

namespace rev::testing {

// The terminal's size.
struct PtySize {
  unsigned short columns = 100, rows = 30;
};

class PtyProcess {
 public:
  // Starts the program (working_dir is not supported) on a new terminal.
  static std::expected<PtyProcess, std::string> start(const ProcessOptions& options,
                                                      PtySize size = {});

  PtyProcess(PtyProcess&& other) noexcept;
  PtyProcess& operator=(PtyProcess&&) = delete;
  PtyProcess(const PtyProcess&) = delete;
  // Kills and reaps a program that still runs.
  ~PtyProcess();

  pid_t pid() const { return pid_; }

  // Types the bytes on the terminal ("\x03" is Ctrl-C).
  bool type(std::string_view bytes);
  // Waits until the screen output holds `text`, or the timeout passes.
  bool wait_output(std::string_view text, Ms timeout);
  // Waits for the program to end, collecting its output meanwhile; nothing
  // on timeout.
  std::optional<ExitStatus> wait(Ms timeout);

  // Whether the terminal echoes typed keys and hands them over a line at a
  // time, as it did when the program started (the modes it leaves behind
  // once it has ended); nothing when they cannot be read.
  std::optional<bool> echo_and_lines() const;

  // Everything written to the terminal so far.
  const std::string& output() const { return output_; }

 private:
  PtyProcess(pid_t pid, int master) : pid_(pid), master_(master) {}
  // Reads what the terminal has, waiting at most `timeout` for it.
  void pump(Ms timeout);
  bool reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  std::optional<ExitStatus> status_;
};

}  // namespace rev::testing

#endif  // REV_LISTEN_TESTS_SUPPORT_PTY_RUNNER_H_
