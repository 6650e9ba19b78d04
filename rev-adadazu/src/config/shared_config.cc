/*
 * Shares one settings value between concurrent readers and an exclusive writer, with a flag that
 * disables it after a failure. Both read and replace test the flag after taking the lock, and copy
 * goes through read, so it follows the same rule.
 */
#include "config/shared_config.h"

#include <mutex>

namespace rev {

SharedConfig::SharedConfig(SessionConfig initial) : value_(std::move(initial)) {}

bool SharedConfig::read(const std::function<void(const SessionConfig&)>& reader) const {
  std::shared_lock lock(mutex_);
  if (broken_.load(std::memory_order_acquire)) return false;
  try {
    reader(value_);
    return true;
  } catch (...) {
    // Other readers may hold the shared lock at this moment, so the flag has to be atomic. The
    // exception itself ends here; the caller sees only false.
    broken_.store(true, std::memory_order_release);
    return false;
  }
}

std::optional<SessionConfig> SharedConfig::copy() const {
  std::optional<SessionConfig> out;
  // An exception while copying the settings is thrown inside the reader, so a failed copy also
  // breaks the lock.
  if (!read([&](const SessionConfig& live) { out = live; })) return std::nullopt;
  return out;
}

bool SharedConfig::replace(SessionConfig next) {
  std::unique_lock lock(mutex_);
  if (broken_.load(std::memory_order_acquire)) return false;
  try {
    value_ = std::move(next);
    return true;
  } catch (...) {
    broken_.store(true, std::memory_order_release);
    return false;
  }
}

bool SharedConfig::broken() const { return broken_.load(std::memory_order_acquire); }

}  // namespace rev
