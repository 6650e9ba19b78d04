/*
 * Wraps each received line in a JSON record with two times and appends it to a file that is
 * emptied on opening. The flush after each record keeps the earlier ones on disk if the client
 * ends abruptly.
 */
#include "listen/event_log.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace listen {

std::expected<EventLog, std::string> EventLog::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
  return EventLog(file);
}

// Keeps the original opening time, so "ms" does not restart when the log is moved.
EventLog::EventLog(EventLog&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), opened_(other.opened_) {}

EventLog::~EventLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void EventLog::write(std::string_view line) {
  using namespace std::chrono;
  // The steady clock gives "ms", so a change of the system time cannot distort the intervals.
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(steady_clock::now() - opened_).count();
  const auto wall_ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(wall_ms / 1000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  nlohmann::ordered_json record = {{"at", fmt::format("{}.{:03}Z", stamp, wall_ms % 1000)}, {"ms", ms}};
  nlohmann::ordered_json event = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded()) {
    record["raw"] = std::string(line);
  } else {
    record["event"] = std::move(event);
  }
  // Indent -1 keeps the record on one line. The replace handler substitutes invalid UTF-8 in a raw
  // line, where dump would otherwise throw.
  const std::string text =
      record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

}  // namespace listen
