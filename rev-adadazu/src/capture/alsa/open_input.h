// Opening a capture stream on ALSA.
#ifndef REV_CAPTURE_ALSA_OPEN_INPUT_H_
#define REV_CAPTURE_ALSA_OPEN_INPUT_H_

#include <expected>
#include <optional>
#include <string>

#include "capture/audio_queue.h"
#include "capture/input_stream.h"

namespace rev {

// Opens a capture stream on ALSA: the named device if find_input_device
// finds it; otherwise, after the line "input device {quoted name} not found,
// using default" (or, for one that exists but cannot be opened now,
// "input device {quoted name} cannot be opened ({reason}), using default"),
// the default device. The stream runs in the device's default
// configuration. Every
// buffer is down-mixed to mono floats at the device rate and put into the
// queue without waiting (dropped when full); a stream that fails writes
// "input stream error: {}", puts an empty buffer and raises the queue's
// failure flag. Error texts: "no default input device", "default input
// config: {}", "unsupported sample format {}", "build input stream: {}",
// "play: {}", each with ALSA's own words where there are any; the code is
// open_error_code's for ALSA's error number, else MicUnavailable. On
// failure nothing is left open.
OpenResult open_input(const std::optional<std::string>& name, const AudioSender& sender);

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_OPEN_INPUT_H_
