#ifndef REV_TESTS_SUPPORT_PROCESS_RUNNER_H_
#define REV_TESTS_SUPPORT_PROCESS_RUNNER_H_

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rev::testing {

// How to start a child process.
struct ProcessOptions {
  std::string program;                 // path of the executable
  std::vector<std::string> args;       // arguments after the program name
  std::vector<std::pair<std::string, std::string>> set_env;  // added or replaced
  std::vector<std::string> unset_env;  // removed from the inherited environment
  bool inherit_env = true;             // start from this process's environment
  std::string working_dir;             // empty: this process's directory
};

// How a child ended: an exit status, or the signal that killed it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool operator==(const ExitStatus&) const = default;
};

inline void PrintTo(const ExitStatus& status, std::ostream* os) {
  if (status.code) *os << "exit " << *status.code;
  if (status.signal) *os << "signal " << *status.signal;
  if (!status.code && !status.signal) *os << "unknown";
}

// Everything a finished run produced.
struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
};

using Ms = std::chrono::milliseconds;

// A child process with its stdin, stdout and stderr on pipes. Output is
// collected whenever the test waits on the child (writing, reading or
// waiting), so a child writing a lot never blocks on a full pipe. The
// destructor kills and reaps a child that is still running.
class Process {
 public:
  static std::expected<Process, std::string> start(const ProcessOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }

  // Writes all of data to the child's stdin. False when the pipe is closed
  // (the child ended or closed stdin) or the timeout passed.
  bool write_stdin(std::string_view data, Ms timeout = Ms(10000));
  void close_stdin();
  // Closes the reading end of the child's stdout, as a host that stops
  // reading would.
  void close_stdout();

  // The next stdout line, without "\n"; nothing on timeout or when stdout
  // ended without another complete line.
  std::optional<std::string> read_line(Ms timeout = Ms(10000));
  // The next n stdout lines; fewer when the timeout passed or stdout ended.
  std::vector<std::string> read_lines(size_t n, Ms timeout = Ms(10000));
  // Waits until stderr holds `text` (at or after byte `from` of err()) or
  // the timeout passes.
  bool wait_stderr(std::string_view text, Ms timeout = Ms(10000), size_t from = 0);

  // Waits for the child to end, collecting output meanwhile. Nothing on
  // timeout (the child keeps running).
  std::optional<ExitStatus> wait(Ms timeout = Ms(10000));

  // Closes stdin, reads stdout and stderr to their end and waits for the
  // child; kills it when the timeout passes first (status then tells).
  RunResult finish(Ms timeout = Ms(10000));

  // Unread stdout and all of stderr collected so far.
  const std::string& pending_out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  Process(pid_t pid, int in, int out, int err);

  // Polls once for at most `timeout`: moves available output into the
  // buffers and, if `data` is not empty, writes some of it to stdin
  // (advancing it). Returns false when nothing can happen any more.
  bool pump(Ms timeout, std::string_view* data = nullptr);
  bool reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  std::optional<ExitStatus> status_;
};

// The environment of a child started with `options`, as NAME=value entries.
std::vector<std::string> child_environment(const ProcessOptions& options);

// The status of the child if it has ended (waiting for that when `block`);
// nothing while it runs. The child is reaped.
std::optional<ExitStatus> reap_child(pid_t pid, bool block);

// The program's path on PATH, or nothing when it is not installed.
std::optional<std::string> find_program(const std::string& name);

// Starts the program, writes input, closes stdin and collects everything.
std::expected<RunResult, std::string> run_process(const ProcessOptions& options,
                                                  std::string_view input = {},
                                                  Ms timeout = Ms(10000));

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_PROCESS_RUNNER_H_
