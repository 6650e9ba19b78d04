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

// What a probe of a PCM for capture found.
struct CaptureProbe {
  // The PCM offers at least one capture configuration: it opens for capture
  // and has a non-empty configuration space. One that exists but is busy or
  // closed to this user also counts, so that a person can pick it and
  // opening it tells why.
  bool offers = false;
  // It counts but cannot be opened now: the open's error (-EBUSY, -EACCES
  // or -EPERM); 0 when it opened.
  int unusable = 0;
};

// Probes the PCM for capture. One that does not open within a second does
// not count. PCMs that the configuration routes to a JACK server are not
// opened and do not count, nor do those that capture only ALSA's null
// device (zeros, as fast as they are read).
CaptureProbe probe_capture(const std::string& name);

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
