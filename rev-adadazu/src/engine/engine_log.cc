/*
 * Passes messages from whisper.cpp and ggml on to the log facade. Each library gets its own
 * callback, which has engine_log_record choose the level and tidy the text, then submits the
 * record. The source is fixed by which callback runs, and it matters only for the wording of
 * unknown levels.
 */
#include "engine/engine_log.h"

#include <fmt/format.h>

#include <mutex>
#include <string_view>

#include "filter/utf8.h"
#include "ggml.h"
#include "whisper.h"

namespace rev {

namespace {

void whisper_callback(ggml_log_level level, const char* text, void*) {
  const EngineLogRecord record = engine_log_record(EngineLogSource::kWhisper, level, text);
  submit_log({record.level, record.message});
}

void ggml_callback(ggml_log_level level, const char* text, void*) {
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

}  // namespace rev
