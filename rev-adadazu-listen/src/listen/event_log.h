// The log of every event line received, kept as JSON lines for bug reports.
#ifndef REV_ADADAZU_LISTEN_LISTEN_EVENT_LOG_H_
#define REV_ADADAZU_LISTEN_LISTEN_EVENT_LOG_H_

#include <chrono>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

namespace listen {

// Every event line received, as JSON lines for a bug report:
//   {"at":"2026-05-01T09:30:12.345Z","ms":1520,"event":{...}}
// "at" is the wall-clock arrival time, "ms" the milliseconds since the log
// was opened; a line that is not JSON is kept as the string "raw".
class EventLog {
 public:
  static std::expected<EventLog, std::string> open(const std::string& path);

  EventLog(EventLog&& other) noexcept;
  EventLog& operator=(EventLog&&) = delete;
  ~EventLog();

  // Writes and flushes one record for the line.
  void write(std::string_view line);

 private:
  explicit EventLog(std::FILE* file) : file_(file) {}

  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_EVENT_LOG_H_
