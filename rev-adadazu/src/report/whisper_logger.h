// Where the speech engine's own log output goes.
#ifndef REV_REPORT_WHISPER_LOGGER_H_
#define REV_REPORT_WHISPER_LOGGER_H_

#include "report/log_facade.h"

namespace rev {

// The sink for the speech engine's own log output: prints errors and
// warnings as "[REV-ADADAZU] whisper ERROR: ..." / "... whisper WARN: ...";
// everything less severe is ignored. Stateless.
class WhisperLogger : public LogSink {
 public:
  // True for errors and warnings only.
  bool enabled(LogLevel level) const override;
  // Writes one diagnostic line for an error or warning record.
  void log(const LogRecord& record) const override;
  // Nothing to do: lines are unbuffered.
  void flush() const override;
};

}  // namespace rev

#endif  // REV_REPORT_WHISPER_LOGGER_H_
