/*
 * Puts the terminal on descriptor 0 into key-by-key input at construction and restores the saved
 * settings at destruction, or earlier when a read ends or fails.
 */
#include "listen/keys.h"

#include <unistd.h>

#include <cerrno>

namespace listen {

KeyInput::KeyInput() {
  if (::isatty(0) == 0 || ::tcgetattr(0, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
}

KeyInput::~KeyInput() {
  if (active_) ::tcsetattr(0, TCSANOW, &saved_);
}

std::string KeyInput::read() {
  if (!active_) return {};
  char buffer[64];
  ssize_t n;
  do {
    n = ::read(0, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ::tcsetattr(0, TCSANOW, &saved_);
    // fd() gives -1 from here on, and the destructor leaves the terminal alone.
    active_ = false;
    return {};
  }
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace listen
