/*
 * Keeps an optional name behind a mutex, beside a flag that set and get check under the lock and
 * that nothing here clears once it is set.
 */
#include "capture/wanted_device.h"

#include <utility>

namespace rev {

WantedDevice::WantedDevice(std::optional<std::string> name) : name_(std::move(name)) {}

bool WantedDevice::set(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  if (broken_.load()) return false;
  name_ = std::move(name);  // a move cannot fail
  return true;
}

std::optional<std::string> WantedDevice::get() const {
  std::lock_guard lock(mutex_);
  if (broken_.load()) return std::nullopt;
  // Copying the string may allocate and throw; the caller then gets nothing, the same result as
  // for the default device, and only broken() tells them apart.
  try {
    return name_;
  } catch (...) {
    broken_.store(true);
    return std::nullopt;
  }
}

void WantedDevice::mark_broken() { broken_.store(true); }

std::optional<std::string> wanted_device(const WantedDevice& cell) { return cell.get(); }

}  // namespace rev
