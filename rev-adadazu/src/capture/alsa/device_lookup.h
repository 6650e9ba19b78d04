// Finding a wanted capture device by its name.
#ifndef REV_CAPTURE_ALSA_DEVICE_LOOKUP_H_
#define REV_CAPTURE_ALSA_DEVICE_LOOKUP_H_

#include <optional>
#include <string>

namespace rev {

// What the lookup of a wanted device found.
struct DeviceLookup {
  // The device's name, when one bearing the name can be opened now.
  std::optional<std::string> name;
  // Otherwise, when one bearing it exists but cannot be opened now (another
  // program holds it, or it is closed to this user): the open's error as a
  // negative errno; 0 when there is none.
  int unusable = 0;
};

// Looks for the capture device, in ALSA's enumeration order, whose name
// equals `name` byte for byte (no trimming, no case folding); devices with
// unreadable names are skipped, and so are those that are no capture source
// for a person (ALSA's null device and what only leads to it). Nothing
// found when enumeration fails. Only devices bearing the name are probed,
// so the lookup stays cheap.
DeviceLookup find_input_device(const std::string& name);

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_DEVICE_LOOKUP_H_
