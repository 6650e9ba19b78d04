// The name of ALSA's default capture device.
#ifndef REV_CAPTURE_ALSA_DEFAULT_DEVICE_H_
#define REV_CAPTURE_ALSA_DEFAULT_DEVICE_H_

#include <optional>
#include <string>

namespace rev {

// The name of the system default capture device, "default", when the ALSA
// configuration defines a PCM of that name; nothing otherwise.
std::optional<std::string> default_input_name();

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_DEFAULT_DEVICE_H_
