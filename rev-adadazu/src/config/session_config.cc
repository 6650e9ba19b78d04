/*
 * Builds a complete new settings value from an update, checking the mode before it moves any
 * argument into the result.
 */
#include "config/session_config.h"

namespace rev {

std::expected<SessionConfig, stt::ErrorCode> SessionConfig::apply_update(
    const SessionConfig& current, stt::SttMode mode, std::vector<std::string> languages,
    std::string prompt, std::optional<std::string> device, std::vector<std::string> fixed_words) {
  if (mode != current.mode) return std::unexpected(stt::ErrorCode::kModeChangeRequiresRestart);
  // Designated initializers must follow the declaration order of the fields in SessionConfig, so
  // reordering either side means reordering both.
  return SessionConfig{
      .languages = std::move(languages),
      .prompt = std::move(prompt),
      .fixed_words = std::move(fixed_words),
      .device = std::move(device),
      .mode = current.mode,
  };
}

}  // namespace rev
