/*
 * Sets the warning level only when its own logger became the sink; engine routing is installed
 * regardless.
 */
#include "main/quiet_logs.h"

#include "engine/engine_log.h"
#include "report/log_facade.h"
#include "report/whisper_logger.h"

namespace rev {

namespace {

const WhisperLogger kLogger;

}  // namespace

void quiet_whisper_logs() {
  if (set_log_sink(&kLogger)) set_max_log_level(LogLevel::kWarn);
  install_engine_log_routing();
}

}  // namespace rev
