/*
 * Keeps a name in a lock cell and pairs it with a change count and a callback that has its own
 * mutex. A set that changes the name raises the count while still holding the cell's lock, then
 * calls the watcher with neither lock held.
 */
#include "capture/wanted_device.h"

#include <utility>

namespace rev {

WantedDevice::WantedDevice(std::optional<std::string> name) : name_(std::move(name)) {}

bool WantedDevice::set(std::optional<std::string> name) {
  bool changed = false;
  const bool held = name_.write([&](std::optional<std::string>& wanted) {
    // Returning early keeps the count still: setting "a" twice on an empty cell counts 1.
    if (name == wanted) return;
    wanted = std::move(name);  // a move cannot fail
    changes_.fetch_add(1, std::memory_order_release);
    changed = true;
  });
  if (changed) tell_watcher();
  return held;
}

void WantedDevice::tell_watcher() {
  std::shared_ptr<const std::function<void()>> watcher;
  {
    std::lock_guard lock(watcher_mutex_);
    watcher = watcher_;
  }
  // The local pointer keeps the function alive if watch replaces it meanwhile.
  if (watcher && *watcher) (*watcher)();
}

std::optional<std::string> WantedDevice::get() const {
  std::optional<std::string> copy;
  name_.read([&](const std::optional<std::string>& wanted) { copy = wanted; });
  return copy;
}

void WantedDevice::watch(std::function<void()> on_change) {
  // Made before the lock is taken: nothing under it can fail.
  auto watcher = on_change ? std::make_shared<const std::function<void()>>(std::move(on_change))
                           : nullptr;
  std::lock_guard lock(watcher_mutex_);
  watcher_ = std::move(watcher);
}

std::optional<std::string> wanted_device(const WantedDevice& cell) { return cell.get(); }

}  // namespace rev
