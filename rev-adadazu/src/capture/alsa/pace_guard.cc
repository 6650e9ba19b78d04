/*
 * Weighs delivered frames against elapsed time in windows; a new one starts at the first admit
 * once kWindow has passed. failure_text reads what the last refusal left behind.
 */
#include "capture/alsa/pace_guard.h"

#include <algorithm>

#include <fmt/format.h>

namespace rev {

PaceGuard::PaceGuard(uint32_t rate, uint64_t allowance, Clock::time_point start)
    : rate_(rate), allowance_(allowance), window_start_(start), last_admit_(start) {}

bool PaceGuard::admit(uint64_t frames, Clock::time_point now) {
  if (now - window_start_ >= kWindow) {
    // Taken before last_admit_ is overwritten below; the clamp caps the credit at one window of
    // frames.
    const Clock::duration gap = std::clamp<Clock::duration>(now - last_admit_, {}, kWindow);
    window_start_ = now;
    window_frames_ = 0;
    window_credit_ = std::chrono::duration<double>(gap).count() * rate_;
  }
  last_admit_ = now;
  window_frames_ += frames;
  const double elapsed = std::chrono::duration<double>(now - window_start_).count();
  // At 48000 frames per second, allowance 14400 and no credit, 0.1 s into a window allows 7200 +
  // 14400 = 21600 frames.
  const double limit =
      kMaxSpeed * elapsed * rate_ + static_cast<double>(allowance_) + window_credit_;
  if (static_cast<double>(window_frames_) <= limit) return true;
  refused_after_ = now - window_start_;
  return false;
}

std::string PaceGuard::failure_text() const {
  return fmt::format("delivers faster than real time ({:.2f} s of audio in {:.2f} s)",
                     static_cast<double>(window_frames_) / rate_,
                     std::chrono::duration<double>(refused_after_).count());
}

}  // namespace rev
