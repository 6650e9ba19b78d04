/*
 * Turns byte counts into the text of a download's progress and writes it to a stream. Progress
 * fixes a baseline of bytes and time at its first update, then either redraws one terminal line or
 * prints a line when a new tenth is reached. Both ways take their rate from the bytes received
 * since that baseline, so the part a resumed download already had does not inflate it. finish
 * belongs after the last update, to end the line the bar leaves open.
 */
#include "models/progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace rev::models {

namespace {

// "780K", "35M", "1.5G": at most four characters.
std::string short_bytes(double bytes) {
  const char* units[] = {"B", "K", "M", "G", "T"};
  int unit = 0;
  // The limits follow the rounding: 999,600 bytes is 999.6K, which would print as 1000K, so it
  // moves on to 1.0M; from 9.95 the decimal is dropped, as it would give 10.0.
  while (bytes >= 999.5 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  if (unit > 0 && bytes < 9.95) return fmt::format("{:.1f}{}", bytes, units[unit]);
  return fmt::format("{:.0f}{}", bytes, units[unit]);
}

std::string clock_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 99 * 3600) return "--:--";
  const long s = long(seconds + 0.5);
  if (s >= 3600) return fmt::format("{}h{:02}", s / 3600, s / 60 % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

std::string progress_bar_line(std::string_view label, uint64_t done, uint64_t total, uint64_t start,
                              double elapsed_s, int width) {
  const double share = total > 0 ? std::min(1.0, double(done) / double(total)) : 0;
  const double rate = elapsed_s > 0.05 && done > start ? double(done - start) / elapsed_s : 0;
  const std::string tail = fmt::format(
      " {}/{} {}/s {}", short_bytes(double(done)), short_bytes(double(total)),
      rate > 0 ? short_bytes(rate) : "-", rate > 0 ? clock_text(double(total - done) / rate) : "--:--");
  // The bar takes what the label leaves, between 5 and 10 cells.
  int room = width - int(tail.size()) - 1;
  // For "tiny" with the 20-cell tail " 35M/78M 9.1M/s 0:05" and width 40, room is 19 and the bar
  // gets 10; a 16-letter label would leave 3, raised to 5, and is cut to 14.
  int bar = std::clamp(room - int(label.size()), 5, 10);
  if (room - bar < 1) bar = std::max(0, room - 1);
  const size_t label_cells = size_t(std::max(0, room - bar));
  std::string line(label.substr(0, label_cells));
  line += ' ';
  const int filled = int(share * bar + 1e-9);
  line += std::string(size_t(filled), '#') + std::string(size_t(bar - filled), '-');
  line += tail;
  if (int(line.size()) > width) line.resize(size_t(std::max(0, width)));
  return line;
}

std::string progress_step_line(std::string_view label, int percent, uint64_t done, uint64_t total,
                               double rate) {
  return fmt::format("downloading {}: {}% ({:.1f} of {:.1f} MB, {:.1f} MB/s)", label, percent, done / 1e6,
                     total / 1e6, rate / 1e6);
}

Progress::Progress(std::FILE* out, std::string label, bool terminal, int columns)
    : out_(out), label_(std::move(label)), terminal_(terminal), columns_(std::min(columns, kProgressColumns)) {}

void Progress::update(uint64_t done, uint64_t total) {
  if (out_ == nullptr) return;
  const Clock::time_point now = Clock::now();
  if (!started_) {
    started_ = true;
    start_bytes_ = done;
    start_ = now;
    // A download resumed at 45% starts at step 4, so its first printed line is the one for 50%.
    last_step_ = total > 0 ? int(done * 10 / total) : 0;
  }
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (terminal_) {
    // An update with done equal to total skips the time limit, so the full bar is drawn.
    if (drawn_ && done < total && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    drawn_ = true;
    // Erasing to the end of the line clears what a longer earlier text left there.
    std::fprintf(out_, "\r%s\x1b[K", progress_bar_line(label_, done, total, start_bytes_, elapsed, columns_).c_str());
    std::fflush(out_);
    return;
  }
  const int step = total > 0 ? int(done * 10 / total) : 0;
  if (step <= last_step_) return;
  last_step_ = step;
  const double rate = elapsed > 0 ? double(done - start_bytes_) / elapsed : 0;
  std::fprintf(out_, "%s\n", progress_step_line(label_, step * 10, done, total, rate).c_str());
  std::fflush(out_);
}

void Progress::finish() {
  if (out_ != nullptr && terminal_ && drawn_) {
    std::fputs("\n", out_);
    std::fflush(out_);
  }
}

}  // namespace rev::models
