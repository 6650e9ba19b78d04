#include "capture/wanted_device.h"

#include <utility>

namespace rev {

WantedDevice::WantedDevice(std::optional<std::string> name) : name_(std::move(name)) {}

bool WantedDevice::set(std::optional<std::string> name) {
  std::shared_ptr<const std::function<void()>> watcher;
  {
    std::lock_guard lock(mutex_);
    if (broken_.load()) return false;
    if (name == name_) return true;
    name_ = std::move(name);  // a move cannot fail
    changes_.fetch_add(1, std::memory_order_release);
    watcher = watcher_;
  }
  if (watcher && *watcher) (*watcher)();
  return true;
}

std::optional<std::string> WantedDevice::get() const {
  std::lock_guard lock(mutex_);
  if (broken_.load()) return std::nullopt;
  try {
    return name_;
  } catch (...) {
    broken_.store(true);
    return std::nullopt;
  }
}

void WantedDevice::watch(std::function<void()> on_change) {
  // Made before the lock is taken: nothing under it can fail.
  auto watcher = on_change ? std::make_shared<const std::function<void()>>(std::move(on_change))
                           : nullptr;
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

void WantedDevice::mark_broken() { broken_.store(true); }

std::optional<std::string> wanted_device(const WantedDevice& cell) { return cell.get(); }

}  // namespace rev
