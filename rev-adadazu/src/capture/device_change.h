// The device check: whether capture is to move to another device.
#ifndef REV_CAPTURE_DEVICE_CHANGE_H_
#define REV_CAPTURE_DEVICE_CHANGE_H_

#include <optional>
#include <string>

#include "capture/input_layer.h"

namespace rev {

// Whether another device than the open stream's is due, given the wanted
// name now (`wanted`), the wanted name seen last time (`last`, which it
// updates) and the name of the open stream (`current`). The capture thread
// then switches to it or, when its stream has failed, reopens
// (capture/device_switch.h):
//  - another wanted name than last time, or the wish cleared: due;
//  - the same wanted name, but the stream runs on another device (it fell
//    back to the default) and the wanted device exists now: due;
//  - no wish now or before: due when the system default exists, has a
//    readable name and is not the open device.
bool device_change_due(const std::optional<std::string>& wanted,
                       std::optional<std::string>& last, const std::string& current,
                       InputLayer& layer);

}  // namespace rev

#endif  // REV_CAPTURE_DEVICE_CHANGE_H_
