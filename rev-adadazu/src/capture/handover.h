// Where a new stream takes up from the old one at a device switch.
#ifndef REV_CAPTURE_HANDOVER_H_
#define REV_CAPTURE_HANDOVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rev {

// Where a new stream takes up from an old one that ran beside it: the
// number of samples at the start of the new stream's first buffer that the
// old stream had delivered already. That buffer of `samples` samples at
// `rate` Hz arrived at `arrived` and so began samples / rate before; the
// old stream's audio reached up to `old_end`, when its last buffer
// arrived. 0 when the new buffer begins at or after that; at most
// `samples`.
size_t heard_already(std::chrono::steady_clock::time_point old_end,
                     std::chrono::steady_clock::time_point arrived, size_t samples,
                     uint32_t rate);

// True when every sample is exactly zero: what a stream gives before its
// source is linked to it (PipeWire's and PulseAudio's plugins fill their
// first periods so), never what a live microphone gives.
bool is_digital_silence(std::span<const float> samples);

}  // namespace rev

#endif  // REV_CAPTURE_HANDOVER_H_
