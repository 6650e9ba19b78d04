/*
 * Runs a program on a pseudo-terminal and gathers what it writes there. start() forks and keeps
 * the non-blocking master end; the waiting methods then alternate between testing their condition
 * and calling pump(), which moves pending bytes into output_. That pumping matters, since a
 * program whose output nobody reads can block on a full terminal. reap() records the exit status
 * once, and wait() and the destructor both rely on it.
 */
#include "support/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rev::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll() takes a negative timeout as no limit at all.
Ms remaining(Clock::time_point deadline) {
  return std::max(Ms(0), std::chrono::duration_cast<Ms>(deadline - Clock::now()));
}

}  // namespace

std::expected<PtyProcess, std::string> PtyProcess::start(const ProcessOptions& options,
                                                       PtySize pty_size) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> argv_text{options.program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in argv_text, so that vector must not change from here on;
  // the same holds for env_text below.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_col = pty_size.columns;
  size.ws_row = pty_size.rows;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return std::unexpected(std::string("forkpty: ") + std::strerror(errno));
  // The child only resets SIGPIPE, since an ignored signal stays ignored across exec, and then
  // runs the program. A failed exec therefore shows as exit status 127, not as an error from
  // start().
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  return PtyProcess(pid, master);
}

std::optional<bool> PtyProcess::echo_and_lines() const {
  termios modes{};
  if (master_ < 0 || ::tcgetattr(master_, &modes) != 0) return std::nullopt;
  return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ICANON) != 0;
}

// The source is left with -1 for both handles, so its destructor neither kills the program nor
// closes the terminal.
PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      master_(std::exchange(other.master_, -1)),
      output_(std::move(other.output_)),
      status_(other.status_) {}

PtyProcess::~PtyProcess() {
  // Once a status is recorded the pid has been reaped and may belong to another process, so it
  // must not be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyProcess::type(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    // The master is non-blocking, so a full input queue gives EAGAIN and the write is tried again;
    // a partial write continues with the bytes left over.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void PtyProcess::pump(Ms timeout) {
  if (master_ < 0) return;
  pollfd fd{master_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return;
  char chunk[16384];
  // Reads until nothing is pending, so output larger than one chunk arrives in a single call.
  while (true) {
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n > 0) {
      output_.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN: nothing more for now; EIO: every writer has gone.
      if (n < 0 && errno == EAGAIN) return;
      ::usleep(10000);  // the terminal hung up: don't spin on it
      return;
    }
  }
}

bool PtyProcess::wait_output(std::string_view text, Ms timeout) {
  const auto deadline = Clock::now() + timeout;
  // The search covers all output since the start, so text that was already shown matches at once,
  // even with a zero timeout.
  while (output_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    pump(std::min(remaining(deadline), Ms(50)));
  }
  return true;
}

bool PtyProcess::reap(bool block) {
  if (!status_) status_ = reap_child(pid_, block);
  return status_.has_value();
}

std::optional<ExitStatus> PtyProcess::wait(Ms timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    // Short slices let the loop notice an exit that comes without further output.
    pump(std::min(remaining(deadline), Ms(20)));
  }
  pump(Ms(0));  // what it wrote last
  return status_;
}

}  // namespace rev::testing
