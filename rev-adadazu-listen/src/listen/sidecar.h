// The sidecar as a child process: started with pipes, written to, read from and waited for.
#ifndef REV_ADADAZU_LISTEN_LISTEN_SIDECAR_H_
#define REV_ADADAZU_LISTEN_LISTEN_SIDECAR_H_

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace listen {

// How a child ended: an exit status, or the signal that ended it.
struct ChildExit {
  std::optional<int> code;
  std::optional<int> signal;
};

// How to start the sidecar.
struct SidecarOptions {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to this process's
};

// The sidecar as a child process with stdin, stdout and stderr on pipes, as
// a desktop host runs it. It gets a process group of its own, so a Ctrl-C on
// the terminal reaches only this client, which then stops the session in
// order. The destructor kills and reaps a child that still runs.
class Sidecar {
 public:
  static std::expected<Sidecar, std::string> spawn(const SidecarOptions& options);

  Sidecar(Sidecar&& other) noexcept;
  Sidecar& operator=(Sidecar&&) = delete;
  Sidecar(const Sidecar&) = delete;
  ~Sidecar();

  pid_t pid() const { return pid_; }
  // Non-blocking read ends of the child's stdout and stderr; -1 once closed.
  int out_fd() const { return out_; }
  int err_fd() const { return err_; }

  // Writes the line and "\n" to the child's stdin (blocking; a command line
  // is small). False when the child no longer reads it.
  bool write_line(std::string_view line);
  void close_stdin();

  // Reads what is available from stdout or stderr and appends it to buffer.
  // False at the stream's end (the descriptor is then closed).
  bool read_out(std::string& buffer) { return read_some(out_, buffer); }
  bool read_err(std::string& buffer) { return read_some(err_, buffer); }

  // Waits up to `timeout` for the child to end; nothing if it still runs.
  std::optional<ChildExit> wait(std::chrono::milliseconds timeout);
  // Kills the child and reaps it.
  ChildExit kill();

 private:
  Sidecar(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
  static bool read_some(int& fd, std::string& buffer);
  bool reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<ChildExit> exit_;
};

// Runs the program to its end with stdin closed and returns its stdout
// (used for `--devices`). Fails when it cannot start, does not end within
// `timeout`, or ends other than with status 0.
std::expected<std::string, std::string> run_to_end(const SidecarOptions& options,
                                                   std::chrono::milliseconds timeout);

// "exited with status 3" or "was killed by signal 9 (Killed)".
std::string describe(const ChildExit& exit);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_SIDECAR_H_
