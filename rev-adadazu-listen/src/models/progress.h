// The progress line of a download on the terminal.
#ifndef REV_ADADAZU_LISTEN_MODELS_PROGRESS_H_
#define REV_ADADAZU_LISTEN_MODELS_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace rev::models {

// The widest progress line on a terminal.
inline constexpr int kProgressColumns = 40;

// One terminal line of a download: the label, a bar of the share done,
// bytes done of the total, the rate and the time left ("tiny ####------
// 35M/78M 9.1M/s 0:05"), never wider than `width` columns (the label is
// cut to fit). `elapsed_s` counts from the first byte of this run, `start` the
// bytes that were there before it (a resumed download).
std::string progress_bar_line(std::string_view label, uint64_t done, uint64_t total, uint64_t start,
                              double elapsed_s, int width = kProgressColumns);

// The plain line written without a terminal at each tenth: "downloading
// tiny: 40% (31.1 of 77.7 MB, 9.1 MB/s)".
std::string progress_step_line(std::string_view label, int percent, uint64_t done, uint64_t total,
                               double rate);

// Shows one download's progress on `out`: on a terminal a bar redrawn in
// place at most ten times a second, otherwise one line per 10 %.
class Progress {
 public:
  Progress(std::FILE* out, std::string label, bool terminal, int columns = kProgressColumns);
  // After each piece: bytes done of the total.
  void update(uint64_t done, uint64_t total);
  // Ends the bar's line (terminal) once the download is over.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  std::string label_;
  bool terminal_;
  int columns_;
  bool started_ = false;
  uint64_t start_bytes_ = 0;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  int last_step_ = -1;
  bool drawn_ = false;
};

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_PROGRESS_H_
