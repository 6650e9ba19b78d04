#include "listen/screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fmt/format.h>

namespace listen {

namespace {

constexpr int kMeterCells = 16;
constexpr float kMeterFloorDb = -60.0f;
constexpr std::string_view kDiagnosticPrefix = "[REV-ADADAZU] ";

// Decodes the UTF-8 sequence at text[i], advancing i; invalid bytes count as
// one narrow character.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > text.size()) len = 1;
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
}

// One terminal line built piece by piece, cut at `max` columns.
class LineBuilder {
 public:
  LineBuilder(int max, bool colour) : max_(max), colour_(colour) {}

  void add(std::string_view text, const char* sgr = nullptr) {
    if (full_) return;
    if (colour_ && sgr != nullptr) out_ += fmt::format("\x1b[{}m", sgr);
    for (size_t i = 0; i < text.size();) {
      const size_t at = i;
      const char32_t cp = next_code_point(text, i);
      if (cp < 0x20 || cp == 0x7F) continue;  // control characters never reach the terminal
      const int w = is_wide(cp) ? 2 : 1;
      if (width_ + w > max_ - 1) {
        out_ += "…";
        full_ = true;
        break;
      }
      out_.append(text.substr(at, i - at));
      width_ += w;
    }
    if (colour_ && sgr != nullptr) out_ += "\x1b[0m";
  }
  std::string take() { return std::move(out_); }

 private:
  int max_;
  bool colour_;
  int width_ = 0;
  bool full_ = false;
  std::string out_;
};

int terminal_columns(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::string clock_text(uint64_t ms) {
  return fmt::format("{}:{:02}.{}", ms / 60000, ms / 1000 % 60, ms / 100 % 10);
}

std::string state_label(const stt::StateEvent& e) {
  if (e.state == stt::SidecarState::kStarting) {
    if (e.message == "calibrating microphone") return "calibrating";
    return e.message.value_or("starting");
  }
  return std::string(stt::to_wire(e.state));
}

const char* state_colour(const stt::StateEvent& e) {
  switch (e.state) {
    case stt::SidecarState::kStarting:
      return e.message == "calibrating microphone" ? "36" : "33";
    case stt::SidecarState::kListening: return "32";
    case stt::SidecarState::kError: return "31";
    case stt::SidecarState::kIdle: return "2";
  }
  return "0";
}

}  // namespace

std::string format_span(uint64_t start_ms, uint64_t end_ms) {
  return clock_text(start_ms) + "–" + clock_text(end_ms);
}

std::string level_meter(std::optional<float> rms, int cells) {
  int filled = 0;
  if (rms && std::isfinite(*rms) && *rms > 0.0f) {
    const float db = 20.0f * std::log10(*rms);
    const float share = std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0f, 1.0f);
    filled = static_cast<int>(std::lround(share * static_cast<float>(cells)));
  }
  std::string meter;
  for (int i = 0; i < cells; ++i) meter += i < filled ? "█" : "░";
  return meter;
}

int display_width(std::string_view utf8) {
  int width = 0;
  for (size_t i = 0; i < utf8.size();) width += is_wide(next_code_point(utf8, i)) ? 2 : 1;
  return width;
}

void Screen::show(const stt::Event& event) {
  if (const auto* e = std::get_if<stt::StateEvent>(&event.body)) {
    state_ = state_label(*e);
    state_colour_ = state_colour(*e);
    if (e->device_name) device_ = *e->device_name;
    if (e->state != stt::SidecarState::kListening) rms_.reset();
    if (!options_.terminal) {
      std::string line = std::string(stt::to_wire(e->state));
      if (e->message) line += ": " + *e->message;
      if (e->code) line += fmt::format(" ({})", stt::to_wire(*e->code));
      if (e->device_name) line += fmt::format(" [{}]", *e->device_name);
      print_above(line);
    }
  } else if (const auto* e = std::get_if<stt::ReadyEvent>(&event.body)) {
    if (e->device_name) device_ = *e->device_name;
    print_above(fmt::format("ready: {}, whisper {}, warm-up {} ms",
                            e->device_name.value_or("(no name)"), e->whisper_version,
                            e->warm_up_ms));
  } else if (const auto* e = std::get_if<stt::TranscriptEvent>(&event.body)) {
    const std::string span = format_span(e->start_ms, e->end_ms);
    if (!options_.terminal) {
      print_above(fmt::format("{} {} {} {}: {}", e->is_final ? "final" : "interim",
                              e->utterance_id, span, e->language, e->text));
    } else if (e->is_final) {
      if (e->utterance_id == interim_id_) interim_.clear();
      LineBuilder line(1 << 20, options_.colour);
      line.add(span, "2");
      line.add(" ");
      line.add(e->language, "36");
      line.add("  ");
      line.add(e->text, "1");
      print_above(line.take());
    } else {
      interim_ = e->text;
      interim_id_ = e->utterance_id;
    }
  } else if (const auto* e = std::get_if<stt::LevelEvent>(&event.body)) {
    rms_ = e->rms;
  } else if (const auto* e = std::get_if<stt::ErrorEvent>(&event.body)) {
    notice(fmt::format("error: {} ({})", e->message, stt::to_wire(e->code)), true);
    return;
  }
  redraw();
}

void Screen::stopping() {
  state_ = "stopping";
  state_colour_ = "33";
  if (!options_.terminal) print_above("stopping");
  redraw();
}

void Screen::diagnostic(std::string_view line) {
  if (!options_.verbose) return;
  if (!options_.terminal) {
    print_above(std::string(line));
    return;
  }
  if (line.starts_with(kDiagnosticPrefix)) line.remove_prefix(kDiagnosticPrefix.size());
  last_diagnostic_ = line;
  redraw();
}

void Screen::notice(std::string_view text, bool problem) {
  if (!options_.terminal) {
    print_above(std::string(text));
    return;
  }
  LineBuilder line(1 << 20, options_.colour);
  line.add(text, problem ? "1;31" : "2");
  print_above(line.take());
}

void Screen::close() {
  if (!options_.terminal) return;
  if (drawn_) {
    write("\r\x1b[J" + status_line(terminal_columns(options_.fd)) + "\n");
    drawn_ = false;
  }
}

std::string Screen::status_line(int columns) const {
  LineBuilder line(columns, options_.colour);
  line.add(fmt::format("{:<12}", state_), state_colour_);
  if (!device_.empty()) {
    line.add(" ");
    line.add(device_, "1");
  }
  line.add(" ");
  line.add(level_meter(rms_, kMeterCells), "32");
  if (rms_ && std::isfinite(*rms_) && *rms_ > 0.0f) {
    line.add(fmt::format(" {:4.0f} dB", std::max(20.0f * std::log10(*rms_), -99.0f)));
  } else {
    line.add("    - dB");
  }
  if (!interim_.empty()) {
    line.add(" │ ", "2");
    line.add(interim_, "3");
  }
  return line.take();
}

void Screen::redraw() {
  if (!options_.terminal) return;
  const int columns = terminal_columns(options_.fd);
  std::string out = "\r\x1b[J" + status_line(columns);
  if (options_.verbose && !last_diagnostic_.empty()) {
    LineBuilder below(columns, options_.colour);
    below.add(last_diagnostic_, "2");
    out += '\n';
    out += below.take();
    out += "\x1b[1A\r";
  }
  write(out);
  drawn_ = true;
}

void Screen::print_above(const std::string& line) {
  if (!options_.terminal) {
    // One event, one line: control characters in the sidecar's texts become
    // spaces.
    std::string plain = line;
    for (char& c : plain) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    write(plain + "\n");
    return;
  }
  std::string out = drawn_ ? "\r\x1b[J" : "";
  out += line;
  out += '\n';
  write(out);
  drawn_ = false;
  redraw();
}

void Screen::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(options_.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads any more: nothing to show it to
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace listen
