// The sample format, channels and rate a PCM is captured in.
#ifndef REV_CAPTURE_ALSA_CAPTURE_FORMAT_H_
#define REV_CAPTURE_ALSA_CAPTURE_FORMAT_H_

#include <alsa/asoundlib.h>

#include <expected>
#include <optional>
#include <string>

namespace rev {

// A capture configuration of a PCM.
struct CaptureFormat {
  unsigned channels = 0;
  unsigned rate = 0;
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
};

// The sample types the pipeline converts.
enum class SampleType { kF32, kI32, kI16, kU16 };

// The PCM's default capture configuration (interleaved reads, no rate
// conversion inside ALSA), chosen to be the device's own:
//  - a parameter the device offers in one value only (hardware) is taken
//    as it is, whatever it is;
//  - where a conversion layer offers a range, the commonest native
//    microphone setting wins: 48000 Hz or the nearest rate offered, two
//    channels or the nearest count, and the most precise of F32, S32, S16
//    and U16 offered (else ALSA's first format, which the caller refuses).
// ALSA's own rate conversion is switched off first, so plug devices offer
// the rates of the hardware behind them. The error is ALSA's (a negative
// errno).
std::expected<CaptureFormat, int> default_capture_format(snd_pcm_t* pcm);

// The pipeline's sample type for an ALSA format: native-endian F32, S32,
// S16 and U16 only.
std::optional<SampleType> sample_type_of(snd_pcm_format_t format);

// Short name of a format for error texts: I8, U8, I16, U16, I32, U32, F32,
// F64 for the native-endian plain formats, ALSA's name for any other.
std::string format_short_name(snd_pcm_format_t format);

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_CAPTURE_FORMAT_H_
