/*
 * Drains events into a sink, and provides a stdout writer that ends the process on failure.
 */
#include "report/event_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "report/level_throttle.h"

namespace rev {

void run_event_writer(EventReceiver& events, const LineSink& sink, const WriterClock& clock) {
  LevelThrottle throttle(clock());
  while (std::optional<stt::Event> event = events.pop()) {
    if (!event->is_level() || throttle.admit(clock())) {
      sink(event->to_line());
    }
    // Dropped level events count as done too, or wait_done would wait for them in vain.
    events.mark_done();
  }
}

void write_stdout_line_or_exit(std::string_view line) {
  const char* data = line.data();
  size_t size = line.size();
  while (size > 0) {
    // May take only part of the line; the loop sends the rest.
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(0);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace rev
