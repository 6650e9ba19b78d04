/*
 * Turns error and warning records into diagnostic lines through logf and discards the rest.
 */
#include "report/whisper_logger.h"

#include "report/log.h"

namespace rev {

bool WhisperLogger::enabled(LogLevel level) const {
  return level == LogLevel::kError || level == LogLevel::kWarn;
}

void WhisperLogger::log(const LogRecord& record) const {
  switch (record.level) {
    case LogLevel::kError: logf("whisper ERROR: {}", record.message); break;
    case LogLevel::kWarn: logf("whisper WARN: {}", record.message); break;
    // Reached when log is called directly, without asking enabled first as submit_log does.
    default: break;
  }
}

void WhisperLogger::flush() const {}

}  // namespace rev
