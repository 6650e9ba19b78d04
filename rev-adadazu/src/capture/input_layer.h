// The audio layer under the capture thread; the one on ALSA is capture/alsa/.
#ifndef REV_CAPTURE_INPUT_LAYER_H_
#define REV_CAPTURE_INPUT_LAYER_H_

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_queue.h"
#include "capture/input_stream.h"
#include "ipc/messages.h"

namespace rev {

// What the capture thread needs of the audio layer.
class InputLayer {
 public:
  virtual ~InputLayer() = default;

  // Opens the named device (or the default one), as open_input does; the
  // error carries the code the host is to be given for it.
  virtual OpenResult open_input(const std::optional<std::string>& name,
                                const AudioSender& sender) = 0;
  // Whether a capture device of exactly this name exists and can be opened
  // now (one that another program holds does not count).
  virtual bool has_input_device(const std::string& name) = 0;
  // The system default capture device's name, when it exists and its name
  // can be read.
  virtual std::optional<std::string> default_input_name() = 0;
};

// The layer on ALSA (open_input, find_input_device, default_input_name).
InputLayer& alsa_input_layer();

// The capture devices for --devices: capture-capable PCMs with a readable
// name, the default device(s) first, each group in enumeration order. Empty
// when enumeration fails.
std::vector<stt::InputDevice> list_input_devices();

}  // namespace rev

#endif  // REV_CAPTURE_INPUT_LAYER_H_
