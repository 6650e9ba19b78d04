// The capture thread: from the input device to the audio bus.
#ifndef REV_CAPTURE_CAPTURE_THREAD_H_
#define REV_CAPTURE_CAPTURE_THREAD_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ring/audio_bus.h"
#include "capture/capture_event.h"
#include "capture/input_layer.h"
#include "capture/wanted_device.h"

namespace rev {

// The capture thread's timing.
struct CaptureTiming {
  std::chrono::milliseconds wait{100};                 // longest wait for a buffer
  std::chrono::milliseconds device_check_every{2000};  // period of the device check
  std::chrono::milliseconds first_reopen_delay{1000};  // before the first reopen attempt
  std::chrono::milliseconds max_reopen_delay{4000};    // the delay doubles up to this
  std::chrono::milliseconds handover_wait{1000};       // for a new device's first sound
};

// Starts the thread "stt-capture" running capture_loop on ALSA. Failing to
// start it is fatal ("spawn capture thread"). The thread ends by itself
// after sending CaptureFailed or once it sees the stop flag.
std::thread spawn_capture(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
                          CaptureEventSender events, std::shared_ptr<WantedDevice> wanted);

// The same on another audio layer and timing (the layer must outlive the
// thread).
std::thread spawn_capture(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
                          CaptureEventSender events, std::shared_ptr<WantedDevice> wanted,
                          InputLayer& layer, const CaptureTiming& timing);

// The capture thread's body. Opens the wanted device (or the default):
// failure sends CaptureFailed (the open's code and text, MicPermission
// when the system refuses this user the device; MicUnavailable and
// "resampler: {}" when the rate converter cannot be made) and returns. Otherwise sends
// CaptureOpened and then, until the stop flag is set, converts every buffer
// to 16 kHz, levels it with a gain control, stores the gain in the bus and
// pushes the samples.
//
// A device check (device_change_due), run every 2 s and at once when the
// wanted device's cell changes, finds another device wanted (or the wanted one back, or another
// default). While the stream is healthy the new device is then opened
// beside it (on the layer's stand-in rules) and takes over when its first
// buffer that is not digital silence comes (the all-zero buffers before it
// are left out), or when it has been open for handover_wait without one:
// the old stream's audio up to then reaches the bus, the new stream's from
// where the old one's ended (nothing twice), with a new converter and a new
// gain control, and CaptureReopened is sent. When that open fails
// ("switch to {} failed: {}; closing {} first"), the old stream is released
// and the reopen below starts at once (capture/device_switch.h says how a
// switch and a reopen divide the work).
//
// A failed stream (once every buffer it queued has reached the bus) is
// reopened after 1 s, retrying 2 s later and then every 4 s ("reopen
// failed: {}"; the first failure of an outage also sends
// CaptureUnavailable), each attempt on the device wanted at that moment,
// with a new converter and a new gain control; then CaptureReopened.
// The stop flag is read after every wait, before a reopen and after every
// failed attempt, never during a sleep.
void capture_loop(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
                  CaptureEventSender events, std::shared_ptr<WantedDevice> wanted,
                  InputLayer& layer, const CaptureTiming& timing);

}  // namespace rev

#endif  // REV_CAPTURE_CAPTURE_THREAD_H_
