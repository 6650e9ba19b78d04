/*
 * Keeps one copy of the settings per utterance number and hands out further copies of it until the
 * number changes.
 */
#include "config/utterance_config.h"

namespace rev {

SessionConfig UtteranceConfig::for_utterance(UtteranceConfig& snapshot, uint32_t utterance,
                                             const SessionConfig& live) {
  if (!snapshot.config || snapshot.utterance != utterance) {
    // Clearing first means that if copying live throws, the new number is not left paired with the
    // old settings, and the next call takes a fresh snapshot.
    snapshot.config.reset();
    snapshot.utterance = utterance;
    snapshot.config = live;
  }
  return *snapshot.config;
}

}  // namespace rev
