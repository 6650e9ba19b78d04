/*
 * Applies two separate limits to a failing stream: a sliding window of recovery times, and a count
 * of errors in a row that ends when a period is read.
 */
#include "capture/alsa/recovery_guard.h"

#include <fmt/format.h>

namespace rev {

bool RecoveryGuard::admit_recovery(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  if (static_cast<int>(recent_.size()) >= kMaxInWindow) {
    window_full_ = true;
    return false;
  }
  // Checked before the time is stored, so a refused recovery takes no place in the window.
  if (!admit_error_wake()) return false;
  recent_.push_back(now);
  return true;
}

bool RecoveryGuard::admit_error_wake() {
  if (in_row_ >= kMaxInRow) return false;
  ++in_row_;
  return true;
}

std::string RecoveryGuard::failure_text(const std::string& error) const {
  if (window_full_) {
    return fmt::format("{} ({} recoveries within {} s)", error, kMaxInWindow, kWindow.count());
  }
  return fmt::format("{} (again right after {} recoveries in a row)", error, kMaxInRow);
}

}  // namespace rev
