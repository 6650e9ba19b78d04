/*
 * Each caught signal becomes one byte on a non-blocking pipe, which take() drains and counts; the
 * pipe is global because a handler is given no object.
 */
#include "listen/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace listen {

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int) {
  // write may change errno, which the interrupted code may still have to read.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action{};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

StopSignals::~StopSignals() {
  // The handlers go before the pipe closes, or a late signal could write to a descriptor number
  // already reused.
  for (int s : kSignals) ::signal(s, SIG_DFL);
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int StopSignals::fd() const { return g_pipe[0]; }

int StopSignals::take() {
  int count = 0;
  char buffer[16];
  ssize_t n;
  while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0) count += static_cast<int>(n);
  return count;
}

}  // namespace listen
