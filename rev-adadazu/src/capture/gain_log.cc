/*
 * Turns the gain into decibels and measures it against the last logged value, so slow drift adds
 * up until it is logged.
 */
#include "capture/gain_log.h"

#include <cmath>

#include "report/log.h"

namespace rev {

namespace {

constexpr float kLogStepDb = 3.0f;
constexpr float kMinGain = 0.000001f;

}  // namespace

void log_gain_if_changed(const audio::Agc& agc, float& last_db) {
  const float gain = agc.gain();
  const float floored = std::isnan(gain) || gain < kMinGain ? kMinGain : gain;
  const float db = 20.0f * std::log10(floored);
  const float moved = std::fabs(db - last_db);
  // From 0 dB, a gain of 1.3 (about 2.3 dB) stays quiet and 1.5 (about 3.5 dB) is logged.
  if (std::isnan(moved) || moved < kLogStepDb) return;
  last_db = db;
  logf("input gain {:+.1f} dB (voice {:.4f}, noise {:.4f})", db, agc.voice().value_or(0.0f),
       agc.noise().value_or(0.0f));
}

}  // namespace rev
