// Sends this process's stderr (fd 2) to a file for as long as the object
// lives, so tests can read diagnostic lines written by any thread.
#ifndef REV_TESTS_SUPPORT_STDERR_CAPTURE_H_
#define REV_TESTS_SUPPORT_STDERR_CAPTURE_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace rev::testing {

class StderrCapture {
 public:
  StderrCapture() {
    char path[] = "/tmp/rev-stderr-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    path_ = path;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Waits until the text contains `part` at least `times` times.
  bool wait_for(std::string_view part, std::chrono::milliseconds timeout, size_t times = 1) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (count(part) >= times) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  size_t count(std::string_view part) const {
    const std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) {
      ++n;
    }
    return n;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Runs fn with stderr sent to a temporary file and returns what it wrote.
inline std::string capture_stderr(const std::function<void()>& fn) {
  const StderrCapture capture;
  fn();
  return capture.text();
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_STDERR_CAPTURE_H_
