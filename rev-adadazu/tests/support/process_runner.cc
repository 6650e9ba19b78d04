/*
 * Starts child processes with posix_spawn and talks to them over non-blocking pipes. Writing,
 * reading and waiting all loop over pump(), each against its own deadline, so both output buffers
 * fill whichever of them the caller is waiting on. The exit status is stored by reap() the first
 * time it is seen, and later steps rely on that copy. run_process() chains the usual order: start,
 * write_stdin, finish.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace rev::testing {

namespace {

using Clock = std::chrono::steady_clock;

Ms remaining(Clock::time_point deadline) {
  // Clamped at zero because poll() takes a negative timeout as "wait forever". The cast truncates,
  // so 0.9 ms left becomes 0, a poll that returns at once.
  return std::max(Ms(0), std::chrono::duration_cast<Ms>(deadline - Clock::now()));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // -1 marks a closed end throughout the class, which makes a second close do nothing.
  fd = -1;
}

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// Appends everything readable from fd to buffer; closes fd at its end.
void drain(int& fd, std::string& buffer) {
  char chunk[65536];
  // Needs a non-blocking descriptor: EAGAIN is what ends the loop while the writer still has the
  // pipe open.
  while (fd >= 0) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      // A read of 0 is the end of the stream; any other error is treated as the end too.
      close_fd(fd);
    }
  }
}

}  // namespace

std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto dropped = [&](const std::string& name) {
    if (std::find(options.unset_env.begin(), options.unset_env.end(), name) !=
        options.unset_env.end()) {
      return true;
    }
    // Names about to be set are dropped from the inherited part, so each is not listed twice: an
    // inherited LANG=C with LANG=ko in set_env leaves only LANG=ko.
    return std::any_of(options.set_env.begin(), options.set_env.end(),
                       [&](const auto& kv) { return kv.first == name; });
  };
  if (options.inherit_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (!dropped(name_of(entry))) env.push_back(std::move(entry));
    }
  }
  // Not filtered by unset_env, so a name in both lists ends up set.
  for (const auto& [name, value] : options.set_env) env.push_back(name + "=" + value);
  return env;
}

std::optional<ExitStatus> reap_child(pid_t pid, bool block) {
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG waitpid returns 0 while the child runs; that and an error such as "no such child"
  // both give nothing.
  if (r != pid) return std::nullopt;
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

std::expected<Process, std::string> Process::start(const ProcessOptions& options) {
  // A child that goes away must show up as a failed write here, not kill us.
  ::signal(SIGPIPE, SIG_IGN);

  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of other children, where a stray copy of a write end
  // would hold back the end of the stream. The dup2 copies made for this child do not carry the
  // flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }

  // The child starts with default signal handling, whatever this process has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(options.program);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  // The pointers refer into argv_text, which must be complete by now: a later push_back could move
  // the strings. The same goes for envp and env_text.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(),
                             envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, so rc and not errno goes into the message.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(errno_text(("spawn " + options.program).c_str(), rc));
  }
  // Only this process's ends become non-blocking; the child's ends are separate open files and
  // keep blocking as programs expect.
  for (int fd : {in[1], out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return Process(pid, in[1], out[0], err[0]);
}

Process::Process(pid_t pid, int in, int out, int err)
    : pid_(pid), in_(in), out_fd_(out), err_fd_(err) {}

// The moved-from object is left with no pid and no descriptors, so its destructor neither kills
// the child nor closes the pipes now owned here.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(other.status_) {}

Process::~Process() {
  close_fd(in_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  // Without a stored status the child has not been reaped through this object, so it is killed and
  // then waited for, which leaves no zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
}

bool Process::pump(Ms timeout, std::string_view* data) {
  pollfd fds[3];
  nfds_t n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  const bool writing = data != nullptr && !data->empty() && in_ >= 0;
  if (writing) fds[n++] = {in_, POLLOUT, 0};
  if (n == 0) return false;
  const int ready = ::poll(fds, n, static_cast<int>(timeout.count()));
  // An interrupted poll counts as "try again"; the caller's deadline still bounds the loop.
  if (ready < 0) return errno == EINTR;
  // Both pipes are drained without looking at revents, since an empty one just returns at EAGAIN.
  drain(out_fd_, out_);
  drain(err_fd_, err_);
  if (writing) {
    const ssize_t w = ::write(in_, data->data(), data->size());
    if (w > 0) {
      // A pipe may take only part of the data; the rest stays in the view for the next round.
      data->remove_prefix(static_cast<size_t>(w));
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      // Typically EPIPE, the child having closed its stdin; SIGPIPE is ignored in start(), so it
      // arrives as an error here.
      return false;
    }
  }
  return true;
}

bool Process::write_stdin(std::string_view data, Ms timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!data.empty()) {
    if (in_ < 0 || Clock::now() >= deadline) return false;
    if (!pump(std::min(remaining(deadline), Ms(50)), &data)) return false;
  }
  return true;
}

void Process::close_stdin() { close_fd(in_); }

void Process::close_stdout() {
  close_fd(out_fd_);
  out_.clear();
}

std::optional<std::string> Process::read_line(Ms timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // The buffer is searched before the deadline is checked, so a line already collected is
    // returned even with a timeout of 0. From "a\nb" this returns "a" and keeps "b" until its
    // newline arrives.
    const size_t newline = out_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_.substr(0, newline);
      out_.erase(0, newline + 1);
      return line;
    }
    if (out_fd_ < 0 || Clock::now() >= deadline) return std::nullopt;
    pump(std::min(remaining(deadline), Ms(50)));
  }
}

std::vector<std::string> Process::read_lines(size_t n, Ms timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  while (lines.size() < n) {
    // All the lines share one deadline; the timeout does not start afresh for each.
    std::optional<std::string> line = read_line(remaining(deadline));
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

bool Process::wait_stderr(std::string_view text, Ms timeout, size_t from) {
  const auto deadline = Clock::now() + timeout;
  // Nothing is removed from err_, so text found once is found again unless `from` skips past it. A
  // `from` beyond the end just finds nothing yet.
  while (err_.find(text, from) == std::string::npos) {
    if (err_fd_ < 0 || Clock::now() >= deadline) return false;
    pump(std::min(remaining(deadline), Ms(50)));
  }
  return true;
}

bool Process::reap(bool block) {
  // A child can be reaped only once, so a stored status is never asked for again.
  if (!status_) status_ = reap_child(pid_, block);
  return status_.has_value();
}

std::optional<ExitStatus> Process::wait(Ms timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    const Ms slice = std::min(remaining(deadline), Ms(10));
    // pump() returns at once when both output pipes are closed, so the sleep keeps this loop from
    // spinning. The slice of at most 10 ms bounds how late an exit is noticed when the pipes stay
    // silent.
    if (!pump(slice)) ::usleep(static_cast<useconds_t>(slice.count()) * 1000);
  }
  // Whatever the child wrote before it ended is in the pipes still.
  drain(out_fd_, out_);
  drain(err_fd_, err_);
  return status_;
}

RunResult Process::finish(Ms timeout) {
  const auto deadline = Clock::now() + timeout;
  close_stdin();
  // Reads to the end of both streams before waiting. A grandchild that inherited a pipe can hold
  // it open after the child has ended, and then the loop runs to the deadline.
  while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < deadline) {
    pump(std::min(remaining(deadline), Ms(50)));
  }
  // Even with no time left, wait() tries to reap once before giving up, so a child that has
  // already ended keeps its real status.
  if (!wait(remaining(deadline))) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  drain(out_fd_, out_);
  drain(err_fd_, err_);
  // The output is what read_line() has not taken yet, while err_ is everything since the start.
  return RunResult{*status_, out_, err_};
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    // With no further colon the entry runs to the end. For "/usr/bin:/bin" the ends are 8 and 13;
    // begin then becomes 14, past the size of 13, and the loop stops.
    const size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

std::expected<RunResult, std::string> run_process(const ProcessOptions& options,
                                                  std::string_view input, Ms timeout) {
  std::expected<Process, std::string> process = Process::start(options);
  if (!process) return std::unexpected(process.error());
  // The result is ignored on purpose of the flow: a child may end without reading its input, and
  // finish() still reports its status and output. Each step gets the full timeout, so the two
  // together can take twice as long.
  process->write_stdin(input, timeout);
  return process->finish(timeout);
}

}  // namespace rev::testing
