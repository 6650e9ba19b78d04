// The PCMs that ALSA's device-name hints list for capture.
#ifndef REV_CAPTURE_ALSA_PCM_HINTS_H_
#define REV_CAPTURE_ALSA_PCM_HINTS_H_

#include <optional>
#include <string>
#include <vector>

namespace rev {

// One PCM of ALSA's device-name hints that is not marked output-only.
struct PcmHint {
  std::string name;  // the hint's NAME, bytes as ALSA gives them
  bool readable;     // NAME present and valid UTF-8
};

// The PCMs of the device-name hints (the configuration's own PCMs, then the
// cards'), in ALSA's order, without those whose hint says they only play.
// Nothing when the hints cannot be read.
std::optional<std::vector<PcmHint>> input_pcm_hints();

// The text as a device name when it is a valid UTF-8 string, else nothing.
std::optional<std::string> readable_name(const char* text);

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_PCM_HINTS_H_
