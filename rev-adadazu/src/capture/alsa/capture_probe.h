// Whether a PCM can serve as a person's capture device.
#ifndef REV_CAPTURE_ALSA_CAPTURE_PROBE_H_
#define REV_CAPTURE_ALSA_CAPTURE_PROBE_H_

#include <string>

namespace rev {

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

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_CAPTURE_PROBE_H_
