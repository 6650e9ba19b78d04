// The recognition library's log output, turned into log records and routed to the log facade.
#ifndef REV_ENGINE_ENGINE_LOG_H_
#define REV_ENGINE_ENGINE_LOG_H_

#include <atomic>
#include <string>

#include "report/log_facade.h"

namespace rev {

// Which of the engine's two log callbacks a message came through.
enum class EngineLogSource { kWhisper, kGgml };

struct EngineLogRecord {
  LogLevel level;
  std::string message;
};

// Turns one engine message into a log record: the text made valid UTF-8
// (bad sequences become U+FFFD) and trimmed of white space at both ends;
// ggml levels none/continuation -> trace, debug -> debug, info -> info,
// warn -> warning, error -> error; an unknown level becomes a warning that
// names the level and carries the text.
EngineLogRecord engine_log_record(EngineLogSource source, int level, const char* text);

// Routes whisper.cpp's and ggml's log output into the log facade. Installs
// both callbacks on the first call; later calls do nothing.
void install_engine_log_routing();

// While it lives, the routed library lines written on the creating thread
// are dropped whenever `abort` is set: they belong to a run that was called
// off ("failed to encode" and the like) and tell of no fault. Lines written
// before the flag is raised, lines of other threads and every line under a
// null flag pass as before. The flag must outlive the scope; scopes nest.
class AbortedRunQuiet {
 public:
  explicit AbortedRunQuiet(const std::atomic<bool>* abort) noexcept;
  ~AbortedRunQuiet();
  AbortedRunQuiet(const AbortedRunQuiet&) = delete;
  AbortedRunQuiet& operator=(const AbortedRunQuiet&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

}  // namespace rev

#endif  // REV_ENGINE_ENGINE_LOG_H_
