#include "engine/engine_log.h"

#include <fmt/format.h>

#include <mutex>
#include <string_view>
#include <utility>

#include "filter/utf8.h"
#include "ggml.h"
#include "whisper.h"

namespace rev {

namespace {

// The abort flag of the run this thread is in, when its lines go unheard
// once the run is called off.
thread_local const std::atomic<bool>* t_run_abort = nullptr;

bool run_called_off() {
  return t_run_abort != nullptr && t_run_abort->load(std::memory_order_relaxed);
}

void whisper_callback(ggml_log_level level, const char* text, void*) {
  if (run_called_off()) return;
  const EngineLogRecord record = engine_log_record(EngineLogSource::kWhisper, level, text);
  submit_log({record.level, record.message});
}

void ggml_callback(ggml_log_level level, const char* text, void*) {
  if (run_called_off()) return;
  const EngineLogRecord record = engine_log_record(EngineLogSource::kGgml, level, text);
  submit_log({record.level, record.message});
}

}  // namespace

EngineLogRecord engine_log_record(EngineLogSource source, int level, const char* text) {
  // A null text counts as empty, since building a string_view from a null pointer is undefined.
  std::string message = trim_white_space(std::string_view(text == nullptr ? "" : text));
  switch (level) {
    case GGML_LOG_LEVEL_NONE: return {LogLevel::kTrace, std::move(message)};
    case GGML_LOG_LEVEL_DEBUG: return {LogLevel::kDebug, std::move(message)};
    case GGML_LOG_LEVEL_INFO: return {LogLevel::kInfo, std::move(message)};
    case GGML_LOG_LEVEL_WARN: return {LogLevel::kWarn, std::move(message)};
    case GGML_LOG_LEVEL_ERROR: return {LogLevel::kError, std::move(message)};
    // A continuation becomes a record of its own; it is not joined to the message before it.
    case GGML_LOG_LEVEL_CONT: return {LogLevel::kTrace, std::move(message)};
    default: break;
  }
  // Level 9 with text "x" from ggml gives the warning "ggml_logging_trampoline: unknown log level
  // 9: message: x".
  const char* origin = source == EngineLogSource::kWhisper ? "whisper" : "ggml";
  return {LogLevel::kWarn,
          fmt::format("{}_logging_trampoline: unknown log level {}: message: {}", origin, level,
                      message)};
}

void install_engine_log_routing() {
  static std::once_flag once;
  std::call_once(once, [] {
    // whisper_log_set also points ggml at the same callback; ggml gets its
    // own afterwards so an unknown level is attributed to the right side.
    whisper_log_set(whisper_callback, nullptr);
    ggml_log_set(ggml_callback, nullptr);
  });
}

AbortedRunQuiet::AbortedRunQuiet(const std::atomic<bool>* abort) noexcept
    : outer_(std::exchange(t_run_abort, abort)) {}

AbortedRunQuiet::~AbortedRunQuiet() { t_run_abort = outer_; }

}  // namespace rev
