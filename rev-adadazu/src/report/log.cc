/*
 * Writes prefixed diagnostic lines to stderr and escapes text for quoting in messages.
 */
#include "report/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace rev {

namespace {

// Built on first use, so logging also works during static initialisation.
std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Gives up silently, dropping the rest of the line.
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void log_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 16);
  line += "[REV-ADADAZU] ";
  line += message;
  line += '\n';
  // Taken after the line is built, and held for the whole write so that threads' lines do not mix.
  std::lock_guard<std::mutex> lock(stderr_mutex());
  write_all(STDERR_FILENO, line.data(), line.size());
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // As a signed char, UTF-8 bytes would be negative and count as control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace rev
