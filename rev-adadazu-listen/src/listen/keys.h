// Single key presses from the terminal, read without Enter or echo.
#ifndef REV_ADADAZU_LISTEN_LISTEN_KEYS_H_
#define REV_ADADAZU_LISTEN_LISTEN_KEYS_H_

#include <termios.h>

#include <string>

namespace listen {

// Single key presses from a terminal on stdin: while the object lives the
// terminal delivers keys without Enter and without echo (Ctrl-C still
// raises SIGINT). Without a terminal on stdin there are no keys.
class KeyInput {
 public:
  KeyInput();
  ~KeyInput();
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  // The descriptor to poll, or -1 when there are no keys.
  int fd() const { return active_ ? 0 : -1; }
  // The keys typed since the last call (empty at end of input, which also
  // ends key input).
  std::string read();

 private:
  bool active_ = false;
  termios saved_{};
};

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_KEYS_H_
