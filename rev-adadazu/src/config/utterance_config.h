// The settings one utterance is decoded with.
#ifndef REV_CONFIG_UTTERANCE_CONFIG_H_
#define REV_CONFIG_UTTERANCE_CONFIG_H_

#include <cstdint>
#include <optional>

#include "config/session_config.h"

namespace rev {

// The decoder's snapshot of the live settings for the utterance it is
// working on, so that all decodes of one utterance use the same settings.
struct UtteranceConfig {
  uint32_t utterance = 0;                // the utterance the snapshot was taken for
  std::optional<SessionConfig> config;  // absent until the first job

  // The settings for a job of `utterance`: the snapshot when it was taken
  // for that utterance, otherwise a fresh snapshot of `live` (which then
  // replaces the old one). The caller holds the read lock on `live`.
  static SessionConfig for_utterance(UtteranceConfig& snapshot, uint32_t utterance,
                                     const SessionConfig& live);
};

}  // namespace rev

#endif  // REV_CONFIG_UTTERANCE_CONFIG_H_
