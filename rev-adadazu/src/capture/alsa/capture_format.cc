/*
 * Picks a capture configuration by narrowing one ALSA configuration space in steps: access,
 * format, channels, then rate, so each choice is made from what the earlier ones left. Nothing is
 * installed on the PCM; the result is plain values that a stream has to set again. The two
 * switches turn the chosen format into a pipeline sample type or an error text.
 */
#include "capture/alsa/capture_format.h"

#include <algorithm>
#include <memory>

namespace rev {

namespace {

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

std::unexpected<int> alsa_error(int err) { return std::unexpected(err); }

constexpr unsigned kPreferredRate = 48000;
constexpr unsigned kPreferredChannels = 2;
constexpr snd_pcm_format_t kPreferredFormats[] = {SND_PCM_FORMAT_FLOAT, SND_PCM_FORMAT_S32,
                                                  SND_PCM_FORMAT_S16, SND_PCM_FORMAT_U16};

// Counts the formats still allowed. None gives UNKNOWN, a single one is taken as it is, and among
// several the preferred order decides: with S16 and S32 both offered, S32 wins although ALSA
// numbers S16 lower.
snd_pcm_format_t choose_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  snd_pcm_format_t first = SND_PCM_FORMAT_UNKNOWN;
  int offered = 0;
  for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
    const auto format = static_cast<snd_pcm_format_t>(f);
    if (snd_pcm_hw_params_test_format(pcm, params, format) != 0) continue;
    if (offered++ == 0) first = format;
  }
  if (offered <= 1) return first;
  for (snd_pcm_format_t format : kPreferredFormats) {
    if (snd_pcm_hw_params_test_format(pcm, params, format) == 0) return format;
  }
  // Several formats but none preferred, such as two 24-bit layouts: sample_type_of has no type for
  // the one returned.
  return first;
}

}  // namespace

std::expected<CaptureFormat, int> default_capture_format(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (int err = snd_pcm_hw_params_malloc(&raw); err < 0) return alsa_error(err);
  // Owns raw from here on, so the early returns below free it.
  HwParams params(raw);
  if (int err = snd_pcm_hw_params_any(pcm, raw); err < 0) return alsa_error(err);
  snd_pcm_hw_params_set_rate_resample(pcm, raw, 0);  // devices without the switch ignore it
  if (int err = snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED); err < 0) {
    return alsa_error(err);
  }

  CaptureFormat chosen;
  chosen.format = choose_format(pcm, raw);
  if (chosen.format == SND_PCM_FORMAT_UNKNOWN) return alsa_error(-EINVAL);
  if (int err = snd_pcm_hw_params_set_format(pcm, raw, chosen.format); err < 0) return alsa_error(err);

  unsigned lo = 0, hi = 0;
  if (int err = snd_pcm_hw_params_get_channels_min(raw, &lo); err < 0) return alsa_error(err);
  if (int err = snd_pcm_hw_params_get_channels_max(raw, &hi); err < 0) return alsa_error(err);
  // Two channels are moved into the offered range: 1 to 1 gives 1, 4 to 8 gives 4. The range can
  // have gaps, so the near call may still change the count, and it writes back what it took.
  chosen.channels = std::clamp(kPreferredChannels, lo, hi);
  if (int err = snd_pcm_hw_params_set_channels_near(pcm, raw, &chosen.channels); err < 0) {
    return alsa_error(err);
  }

  chosen.rate = kPreferredRate;
  // Writes the rate taken back into chosen.rate: hardware fixed at 44100 Hz turns the 48000 into
  // 44100.
  if (int err = snd_pcm_hw_params_set_rate_near(pcm, raw, &chosen.rate, nullptr); err < 0) {
    return alsa_error(err);
  }
  return chosen;
}

std::optional<SampleType> sample_type_of(snd_pcm_format_t format) {
  switch (format) {
    case SND_PCM_FORMAT_FLOAT: return SampleType::kF32;
    case SND_PCM_FORMAT_S32: return SampleType::kI32;
    case SND_PCM_FORMAT_S16: return SampleType::kI16;
    case SND_PCM_FORMAT_U16: return SampleType::kU16;
    default: return std::nullopt;
  }
}

std::string format_short_name(snd_pcm_format_t format) {
  switch (format) {
    case SND_PCM_FORMAT_S8: return "I8";
    case SND_PCM_FORMAT_U8: return "U8";
    case SND_PCM_FORMAT_S16: return "I16";
    case SND_PCM_FORMAT_U16: return "U16";
    case SND_PCM_FORMAT_S32: return "I32";
    case SND_PCM_FORMAT_U32: return "U32";
    case SND_PCM_FORMAT_FLOAT: return "F32";
    case SND_PCM_FORMAT_FLOAT64: return "F64";
    default: {
      // ALSA has no name for some numbers and returns null, from which a std::string must not be
      // built.
      const char* name = snd_pcm_format_name(format);
      return name != nullptr ? name : "UNKNOWN";
    }
  }
}

}  // namespace rev
