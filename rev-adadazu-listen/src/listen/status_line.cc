#include "listen/status_line.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "listen/terminal_text.h"

namespace listen {

namespace {

constexpr int kMeterCells = 16;
constexpr int kMinMeterCells = 4;
constexpr float kMeterFloorDb = -60.0f;
// Room the text keeps beside a meter of its shortest form.
constexpr int kTextRoom = 24;
constexpr std::string_view kTextSeparator = " │ ";

// Zero, negative and non-finite levels count as no level, so log10 gets only values with a finite
// result.
bool has_level(const std::optional<float>& rms) {
  return rms && std::isfinite(*rms) && *rms > 0.0f;
}

// The line as coloured pieces, each already fitted.
class Pieces {
 public:
  // The sgr pointer is kept as it is, so its string must live until join().
  void add(std::string text, const char* sgr = nullptr) {
    width_ += display_width(text);
    pieces_.push_back({std::move(text), sgr});
  }
  int width() const { return width_; }
  std::string join(bool colour) const {
    std::string out;
    for (const auto& [text, sgr] : pieces_) {
      if (colour && sgr != nullptr) out += fmt::format("\x1b[{}m{}\x1b[0m", sgr, text);
      else out += text;
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, const char*>> pieces_;
  int width_ = 0;
};

}  // namespace

std::string level_meter(std::optional<float> rms, int cells) {
  int filled = 0;
  if (has_level(rms)) {
    const float db = 20.0f * std::log10(*rms);
    // An rms of 0.1 is -20 dB, a share of 40/60, which fills 11 of 16 cells.
    const float share = std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0f, 1.0f);
    filled = static_cast<int>(std::lround(share * static_cast<float>(cells)));
  }
  std::string meter;
  for (int i = 0; i < cells; ++i) meter += i < filled ? "█" : "░";
  return meter;
}

std::string status_line(const StatusView& view, int columns, bool colour) {
  const int usable = columns - 1;
  Pieces line;
  // The state column is 12 wide where there is room to line things up.
  std::string state = view.detail.empty() ? view.state : view.state + " · " + view.detail;
  if (usable >= 60 && display_width(state) < 12) state.resize(state.size() + 12 - display_width(state), ' ');
  line.add(fit_start(state, usable), view.state_colour);
  if (!view.device.empty() && line.width() + 2 <= usable) {
    line.add(" ");
    line.add(fit_start(view.device, std::min(usable - line.width(), std::max(8, usable / 4))), "1");
  }

  const std::string db = has_level(view.rms)
                             ? fmt::format("{:3.0f} dB", std::max(20.0f * std::log10(*view.rms), -99.0f))
                             : "  - dB";
  const int db_width = 1 + display_width(db);
  const std::string& text = view.interim.empty() ? view.warning : view.interim;
  const char* text_colour = view.interim.empty() ? "31" : "3";
  const int separator = display_width(kTextSeparator);

  int rest = usable - line.width();
  if (rest < db_width) return line.join(colour);
  rest -= db_width;
  // The meter shrinks to let the text stand whole; when even its shortest
  // form leaves the text too little room, it goes.
  const int text_want = text.empty() ? 0 : display_width(text) + separator;
  int meter = std::clamp(rest - 1 - text_want, 0, kMeterCells);
  if (meter < kMinMeterCells) {
    const bool room = text.empty() || rest - (kMinMeterCells + 1) - separator >= kTextRoom;
    meter = room && rest - 1 >= kMinMeterCells ? kMinMeterCells : 0;
  }
  if (meter > 0) {
    line.add(" ");
    line.add(level_meter(view.rms, meter), "32");
    rest -= meter + 1;
  }
  line.add(" " + db);
  if (!text.empty() && rest - separator >= 2) {
    line.add(std::string(kTextSeparator), "2");
    line.add(fit_end(text, rest - separator), text_colour);
  }
  return line.join(colour);
}

}  // namespace listen
