#ifndef REV_CAPTURE_DEVICE_LOOKUP_H_
#define REV_CAPTURE_DEVICE_LOOKUP_H_

#include <optional>
#include <string>

namespace rev {

// The first capture-capable device, in ALSA's enumeration order, whose name
// equals `name` byte for byte (no trimming, no case folding); devices with
// unreadable names are skipped. Returns the device's name; nothing when no
// device matches or enumeration fails. Only devices bearing the name are
// probed, so the lookup stays cheap.
std::optional<std::string> find_input_device(const std::string& name);

}  // namespace rev

#endif  // REV_CAPTURE_DEVICE_LOOKUP_H_
