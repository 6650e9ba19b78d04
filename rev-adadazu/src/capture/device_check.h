#ifndef REV_CAPTURE_DEVICE_CHECK_H_
#define REV_CAPTURE_DEVICE_CHECK_H_

#include <optional>
#include <string>

#include "capture/input_layer.h"

namespace rev {

// The periodic device check: whether the stream must be reopened, given the
// wanted name now (`wanted`), the wanted name seen last time (`last`, which
// it updates) and the name of the open stream (`current`):
//  - another wanted name than last time, or the wish cleared: reopen;
//  - the same wanted name, but the stream runs on another device (it fell
//    back to the default) and the wanted device exists now: reopen;
//  - no wish now or before: reopen when the system default exists, has a
//    readable name and is not the open device.
bool device_check(const std::optional<std::string>& wanted, std::optional<std::string>& last,
                  const std::string& current, InputLayer& layer);

}  // namespace rev

#endif  // REV_CAPTURE_DEVICE_CHECK_H_
