// Log records and the sinks that receive them.
#ifndef REV_REPORT_LOG_FACADE_H_
#define REV_REPORT_LOG_FACADE_H_

#include <string_view>

namespace rev {

// Severity of a log record, most severe first.
enum class LogLevel { kError = 1, kWarn, kInfo, kDebug, kTrace };

struct LogRecord {
  LogLevel level;
  std::string_view message;
};

// A receiver of log records. Implementations are used from any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether records of this level are wanted at all.
  virtual bool enabled(LogLevel level) const = 0;
  // Handles one record.
  virtual void log(const LogRecord& record) const = 0;
  // Pushes out anything buffered.
  virtual void flush() const = 0;
};

// Registers the process-wide sink. Only the first registration succeeds
// (true); later calls change nothing and return false. The sink must live
// until the process ends.
bool set_log_sink(const LogSink* sink);

// Records less severe than `level` are dropped before they reach the sink.
// Until this is called every record is dropped.
void set_max_log_level(LogLevel level);

// Hands a record to the registered sink when its level passes the maximum
// level and the sink has it enabled; otherwise drops it.
void submit_log(const LogRecord& record);

}  // namespace rev

#endif  // REV_REPORT_LOG_FACADE_H_
