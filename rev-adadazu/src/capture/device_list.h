#ifndef REV_CAPTURE_DEVICE_LIST_H_
#define REV_CAPTURE_DEVICE_LIST_H_

#include <vector>

#include "ipc/messages.h"

namespace rev {

// The capture devices for --devices: capture-capable PCMs with a readable
// name, the default device(s) first, each group in enumeration order. Empty
// when enumeration fails.
std::vector<stt::InputDevice> list_input_devices();

}  // namespace rev

#endif  // REV_CAPTURE_DEVICE_LIST_H_
