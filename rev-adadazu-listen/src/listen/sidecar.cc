/*
 * Starts a child process on three pipes, talks to it and collects how it ended. spawn() makes the
 * pipes and hands this process's ends to a Sidecar, which owns them and the child from then on.
 * The read functions drain output without blocking, and a descriptor of -1 marks a closed stream
 * throughout. wait() and kill() both go through reap(), which stores the result in exit_, so the
 * child is reaped once. run_to_end() strings these steps together for a program that only prints
 * and ends.
 */
#include "listen/sidecar.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace listen {

namespace {

using Clock = std::chrono::steady_clock;

// Setting -1 makes a second call harmless; otherwise it could close an unrelated descriptor that
// got the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errno_text(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// A name given in the options replaces the inherited entry: with "A=1" inherited and A set to 2,
// the child gets only "A=2".
std::vector<std::string> environment(const SidecarOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : options.env) replaced = replaced || kv.first == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

std::expected<Sidecar, std::string> Sidecar::spawn(const SidecarOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps this process's pipe ends out of the child. If the child held in[1], it
  // would never see the end of its own stdin. The copies made by dup2 below do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return std::unexpected(errno_text("pipe", errno));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return std::unexpected(errno_text("pipe", errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // Default signal handling and an empty mask, whatever this process has;
  // a process group of its own keeps the terminal's Ctrl-C away from it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text{options.program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_text, which must stay unchanged until the spawn is done; envp
  // depends on env_text in the same way.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment(options);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  // What only the start needed goes, whether it worked or not. That includes the child's pipe
  // ends: with out[1] or err[1] open here, reading would never reach the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(errno_text("cannot start " + options.program, rc));
  }
  // Only the reading ends become non-blocking, because read_some() reads until nothing is left;
  // stdin stays blocking for write_line().
  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return Sidecar(pid, in[1], out[0], err[0]);
}

// The source is left with -1 everywhere, so its destructor closes nothing and kills no child.
Sidecar::Sidecar(Sidecar&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      exit_(other.exit_) {}

Sidecar::~Sidecar() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !exit_) kill();
}

// A child that has closed its stdin gives false only while SIGPIPE is ignored, as the Signals
// constructor arranges; by default that signal would end this process.
bool Sidecar::write_line(std::string_view line) {
  std::string data(line);
  data += '\n';
  std::string_view rest = data;
  while (!rest.empty()) {
    if (in_ < 0) return false;
    const ssize_t n = ::write(in_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Sidecar::close_stdin() { close_fd(in_); }

// EAGAIN means the stream is empty for now but still open. End of stream and other read errors
// both close the descriptor, which sets the member to -1 through the reference.
bool Sidecar::read_some(int& fd, std::string& buffer) {
  char chunk[16384];
  while (fd >= 0) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return true;
    } else {
      close_fd(fd);
    }
  }
  return false;
}

// The stored result comes first because a child can be waited for only once, and its pid may
// belong to another process afterwards.
bool Sidecar::reap(bool block) {
  if (exit_) return true;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  ChildExit e;
  if (WIFEXITED(raw)) e.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) e.signal = WTERMSIG(raw);
  exit_ = e;
  return true;
}

// Looks every 10 ms, and at least once even with a timeout of zero.
std::optional<ChildExit> Sidecar::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    ::usleep(10000);
  }
  return exit_;
}

// A child that ended by itself but was not yet reaped keeps its real status: the signal no longer
// changes it.
ChildExit Sidecar::kill() {
  if (!exit_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  return *exit_;
}

std::expected<std::string, std::string> run_to_end(const SidecarOptions& options,
                                                   std::chrono::milliseconds timeout) {
  std::expected<Sidecar, std::string> child = Sidecar::spawn(options);
  if (!child) return std::unexpected(child.error());
  child->close_stdin();
  const auto deadline = Clock::now() + timeout;
  std::string out, err;
  // Both streams are read in turn, since a child blocked on a full stderr pipe would never finish
  // its stdout.
  while (child->out_fd() >= 0 || child->err_fd() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      child->kill();
      return std::unexpected(options.program + " did not end in time");
    }
    // poll() skips an entry with descriptor -1, so a stream that closed early is no trouble. Its
    // result is not needed: the reads do not block, and the loop checks the deadline again.
    pollfd fds[2] = {{child->out_fd(), POLLIN, 0}, {child->err_fd(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(left.count()));
    child->read_out(out);
    child->read_err(err);
  }
  // The end of both streams can come shortly before the process itself ends, hence a grace time
  // apart from the deadline.
  std::optional<ChildExit> exit = child->wait(std::chrono::milliseconds(2000));
  if (!exit) exit = child->kill();
  // An empty code, as after a signal, also compares unequal to 0 and so counts as a failure.
  if (exit->code != 0) {
    std::string text = options.program + " " + describe(*exit);
    if (!err.empty()) text += ": " + err.substr(0, err.find('\n'));
    return std::unexpected(text);
  }
  return out;
}

std::string describe(const ChildExit& exit) {
  if (exit.code) return "exited with status " + std::to_string(*exit.code);
  if (exit.signal) {
    return "was killed by signal " + std::to_string(*exit.signal) + " (" +
           ::strsignal(*exit.signal) + ")";
  }
  return "ended";
}

}  // namespace listen
