#include "listen/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace listen {

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH};

void on_signal(int signal) {
  // The interrupted code may be about to read errno.
  const int saved = errno;
  const auto byte = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

Signals::Signals() {
  // Non-blocking both ways: a full pipe cannot hang the handler, and take() stops once the pipe is
  // empty.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action{};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

// The handlers go first, so none writes to a closed descriptor.
Signals::~Signals() {
  for (int s : kSignals) ::signal(s, SIG_DFL);
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int Signals::fd() const { return g_pipe[0]; }

SignalsTaken Signals::take() {
  SignalsTaken taken;
  char buffer[16];
  ssize_t n;
  while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == SIGWINCH) {
        taken.resized = true;
      } else if (buffer[i] == SIGINT) {
        ++taken.interrupts;
      } else if (buffer[i] == SIGQUIT) {
        taken.quit = true;
      } else {
        ++taken.terminations;
        taken.last_termination = buffer[i];
      }
    }
  }
  return taken;
}

}  // namespace listen
