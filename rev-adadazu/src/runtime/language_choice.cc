/*
 * Picks the language code a job is decoded in while running the engine's detection sparingly.
 * choose_language asks needs_detection, settles a fresh result against the cached choice and
 * writes the cache back for the utterance's next job.
 */
#include "runtime/language_choice.h"

#include "report/log.h"
#include "runtime/language_pick.h"

namespace rev {

std::string fallback_language(std::span<const std::string> languages) {
  return languages.empty() ? std::string("ko") : languages.front();
}

bool needs_detection(const std::optional<LanguageChoice>& cached, uint32_t utterance,
                     size_t samples, stt::DecodeKind kind) {
  if (samples < kMinDetectSamples) return false;
  if (!cached || cached->utterance != utterance) return true;
  // A choice cached at 16000 samples is detected again from 32000 on, and that one from 64000.
  if (samples / 2 >= cached->samples) return true;  // at least doubled
  return kind == stt::DecodeKind::kFinal && samples > cached->samples;
}

std::string settle_language(std::optional<std::pair<std::string, float>> detected,
                            const std::optional<LanguageChoice>& cached, uint32_t utterance,
                            std::string_view fallback) {
  if (cached && cached->utterance == utterance) return accept_detection(std::move(detected), cached->code);
  return accept_detection(std::move(detected), fallback);
}

std::string choose_language(Engine& engine, std::optional<LanguageChoice>& cache,
                            std::span<const std::string> languages, uint32_t utterance,
                            std::span<const float> samples, stt::DecodeKind kind) {
  if (languages.size() == 1) return languages.front();
  const std::string fallback = fallback_language(languages);
  const size_t n = samples.size();
  if (!needs_detection(cache, utterance, n, kind)) {
    if (cache && cache->utterance == utterance) return cache->code;
    // Not cached, so a later job of this utterance with enough audio still runs detection.
    return fallback;
  }
  auto detected = engine.detect_language(samples, languages);
  if (detected) {
    logf("utterance {} language {} ({:.2f}) over {:.1f}s", utterance, detected->first,
         detected->second, static_cast<double>(n) / 16000.0);
  }
  std::string code = settle_language(std::move(detected), cache, utterance, fallback);
  // Cached even when detection gave nothing or was refused: the stored count then holds off the
  // next detection until the audio has doubled, or a longer final comes.
  cache = LanguageChoice{utterance, code, n};
  return code;
}

}  // namespace rev
