#ifndef REV_CAPTURE_ALSA_HINTS_H_
#define REV_CAPTURE_ALSA_HINTS_H_

#include <optional>
#include <string>
#include <string_view>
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

// Whether the PCM offers at least one capture configuration: it opens for
// capture and has a non-empty configuration space. A PCM that exists but is
// busy or closed to this user also counts, so that opening it later reports
// why; one that does not open within a second does not. PCMs that the
// configuration routes to a JACK server are not opened and do not count.
bool offers_capture(const std::string& name);

// The name of the system default capture device, "default", when the ALSA
// configuration defines a PCM of that name; nothing otherwise.
std::optional<std::string> default_input_name();

// The text as a device name when it is a valid UTF-8 string, else nothing.
std::optional<std::string> readable_name(const char* text);

// Routes libasound's own error printing away from stderr (once per process);
// the layer reports failures with snd_strerror texts instead.
void quiet_alsa_errors();

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_HINTS_H_
