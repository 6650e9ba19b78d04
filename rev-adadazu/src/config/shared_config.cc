/*
 * Forwards to the lock cell, with copy built on read and replace moving the new settings in under
 * the write lock.
 */
#include "config/shared_config.h"

#include <utility>

namespace rev {

SharedConfig::SharedConfig(SessionConfig initial) : cell_(std::move(initial)) {}

bool SharedConfig::read(const std::function<void(const SessionConfig&)>& reader) const {
  return cell_.read(reader);
}

std::optional<SessionConfig> SharedConfig::copy() const {
  std::optional<SessionConfig> out;
  // A copy that throws partway makes read return false, so no half-filled settings get out.
  if (!read([&](const SessionConfig& live) { out = live; })) return std::nullopt;
  return out;
}

bool SharedConfig::replace(SessionConfig next) {
  return cell_.write([&](SessionConfig& live) { live = std::move(next); });
}

bool SharedConfig::broken() const { return cell_.broken(); }

}  // namespace rev
