// The settings of a running session and how an update changes them.
#ifndef REV_CONFIG_SESSION_CONFIG_H_
#define REV_CONFIG_SESSION_CONFIG_H_

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ipc/messages.h"
#include "stt_mode.h"

namespace rev {

// The settings of a running session that an update may change. A plain
// value: readers copy it whole.
struct SessionConfig {
  std::vector<std::string> languages;  // validated, in the host's order; the first is the fallback
  std::string prompt;                  // may be empty
  std::vector<std::string> fixed_words;
  std::optional<std::string> device;   // absent: the system's default capture device
  stt::SttMode mode = stt::SttMode::kAccurate;  // fixed for the session's life

  // The settings after an update: exactly the update's languages, prompt,
  // device and fixed words (nothing is merged from `current`, so a missing
  // device means the default one) with the unchanged mode. An update whose
  // mode differs is refused with kModeChangeRequiresRestart and changes
  // nothing. `current` is never modified.
  static std::expected<SessionConfig, stt::ErrorCode> apply_update(
      const SessionConfig& current, stt::SttMode mode, std::vector<std::string> languages,
      std::string prompt, std::optional<std::string> device,
      std::vector<std::string> fixed_words);

  bool operator==(const SessionConfig&) const = default;
};

}  // namespace rev

#endif  // REV_CONFIG_SESSION_CONFIG_H_
