#include "capture/alsa/open_input.h"

#include <alsa/asoundlib.h>

#include "capture/alsa/capture_format.h"
#include "capture/alsa/capture_stream.h"
#include "capture/alsa/default_device.h"
#include "capture/alsa/device_lookup.h"
#include "capture/alsa/open_error.h"
#include "capture/alsa/pcm_hints.h"
#include "capture/alsa/pcm_open.h"
#include "capture/alsa/quiet_errors.h"
#include "report/log.h"

namespace rev {

namespace {

// The device to open for `name`: the device itself when find_input_device
// finds it, else (after the line that says why) the default one.
std::optional<std::string> device_for(const std::optional<std::string>& name) {
  if (name) {
    const DeviceLookup found = find_input_device(*name);
    if (found.name) return found.name;
    if (found.unusable != 0) {
      logf("input device {} cannot be opened ({}), using default", quoted(*name),
           snd_strerror(found.unusable));
    } else {
      logf("input device {} not found, using default", quoted(*name));
    }
  }
  return default_input_name();
}

// Every buffer into the queue without waiting; a failure as the signal
// and the mark.
StreamCallbacks queue_callbacks(const AudioSender& sender) {
  StreamCallbacks callbacks;
  callbacks.data = [sender](std::vector<float> mono) { sender.try_put(std::move(mono)); };
  callbacks.error = [sender](const std::string& text) {
    logf("input stream error: {}", text);
    sender.try_put({});
    sender.raise_failure();
  };
  return callbacks;
}

}  // namespace

OpenResult open_input(const std::optional<std::string>& name, const AudioSender& sender) {
  quiet_alsa_errors();
  const std::optional<std::string> device = device_for(name);
  if (!device) {
    return std::unexpected(OpenError{stt::ErrorCode::kMicUnavailable, "no default input device"});
  }
  // Bounded, so that no device can hold the capture thread in its open.
  const std::expected<snd_pcm_t*, int> opened = open_capture_pcm(*device, kStreamOpenLimit);
  if (!opened) return std::unexpected(alsa_open_error("default input config: ", opened.error()));
  snd_pcm_t* pcm = *opened;
  // The name it was opened by: an alias such as "default" keeps its own name.
  std::string device_name = readable_name(device->c_str()).value_or(kFallbackDeviceName);

  std::expected<CaptureFormat, int> format = default_capture_format(pcm);
  if (!format) {
    snd_pcm_close(pcm);
    return std::unexpected(alsa_open_error("default input config: ", format.error()));
  }
  const std::optional<SampleType> type = sample_type_of(format->format);
  if (!type) {
    snd_pcm_close(pcm);
    return std::unexpected(OpenError{stt::ErrorCode::kMicUnavailable,
                                     "unsupported sample format " +
                                         format_short_name(format->format)});
  }
  auto stream = AlsaCaptureStream::start(pcm, *format, *type, queue_callbacks(sender));
  if (!stream) return std::unexpected(stream.error());
  return OpenStream{std::move(device_name), std::move(*stream), format->rate};
}

}  // namespace rev
