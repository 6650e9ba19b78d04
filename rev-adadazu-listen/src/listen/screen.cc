#include "listen/screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <vector>

#include "listen/terminal_text.h"

namespace listen {

namespace {

constexpr std::string_view kDiagnosticPrefix = "[REV-ADADAZU] ";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
// The status line is written with the terminal's line wrap off and the wrap
// put back right after it. A terminal that narrows before it takes the
// bytes (a window dragged smaller while the line is in flight) then cuts the
// line at its edge instead of wrapping it into rows, and the cursor's return
// to the first column stays on the line's only row, where the next clear
// starts: a wrapped line would leave every row but its last behind.
constexpr std::string_view kWrapOff = "\x1b[?7l";
constexpr std::string_view kWrapOn = "\x1b[?7h";
// Back to the status line's first column and clear it and all below. The
// clearing starts one column in: some terminals (tmux) take a clear from the
// screen's top left corner for a whole-screen clear and keep the old rows in
// their history.
constexpr std::string_view kClearStatus = "\r\x1b[C\x1b[J\r\x1b[K";
// The stop's detail once the session was up: it waits for the pending
// finals (decoded one after the other, however far behind).
constexpr const char* kFinalsComing = "finals still coming";
// A final without text: the sidecar refused what it decoded.
constexpr std::string_view kNothingRecognised = "— nothing recognised";

// Tenths are cut, not rounded: 62390 ms gives "1:02.3". Minutes run on past an hour, so 3600000 ms
// gives "60:00.0".
std::string clock_text(uint64_t ms) {
  return fmt::format("{}:{:02}.{}", ms / 60000, ms / 1000 % 60, ms / 100 % 10);
}

// While starting, the sidecar's own message serves as the label, with one long text shortened.
// While listening, only the two microphone codes change the label; another code leaves the wire
// name, though the colour and the warning still react to it.
std::string state_label(const stt::StateEvent& e) {
  if (e.state == stt::SidecarState::kStarting) {
    if (e.message == "calibrating microphone") return "calibrating";
    return e.message.value_or("starting");
  }
  if (e.state == stt::SidecarState::kListening && e.code) {
    if (*e.code == stt::ErrorCode::kMicSilent) return "mic silent";
    if (*e.code == stt::ErrorCode::kMicUnavailable) return "mic unavailable";
  }
  return std::string(stt::to_wire(e.state));
}

const char* state_colour(const stt::StateEvent& e) {
  switch (e.state) {
    case stt::SidecarState::kStarting:
      return e.message == "calibrating microphone" ? "36" : "33";
    case stt::SidecarState::kListening: return e.code ? "1;31" : "32";
    case stt::SidecarState::kError: return "31";
    case stt::SidecarState::kIdle: return "2";
  }
  return "0";
}

// A listening state with a code is a warning about the microphone; the next
// one without a code takes it back.
std::string warning_text(const stt::StateEvent& e) {
  if (e.state != stt::SidecarState::kListening || !e.code) return {};
  return e.message.value_or(std::string(stt::to_wire(*e.code)));
}

// The text goes in as it is, so a caller with text from the sidecar passes it through
// terminal_safe() first; escaping afterwards would hit the colour codes too.
std::string sgr(bool colour, const char* code, std::string_view text) {
  return colour ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : std::string(text);
}

}  // namespace

std::string format_span(uint64_t start_ms, uint64_t end_ms) {
  return clock_text(start_ms) + "–" + clock_text(end_ms);
}

void Screen::show(const stt::Event& event) {
  if (const auto* e = std::get_if<stt::StateEvent>(&event.body)) {
    const bool ends = e->state == stt::SidecarState::kIdle || e->state == stt::SidecarState::kError;
    if (stopping_ && !ends) {
      // While stopping, the session's own states change only what the stop
      // waits for: a start still going (its step), then the finals.
      status_.detail = ready_ ? kFinalsComing : state_label(*e);
    } else {
      status_.state = state_label(*e);
      status_.state_colour = state_colour(*e);
      status_.detail.clear();
      status_.warning = warning_text(*e);
    }
    if (e->device_name) status_.device = *e->device_name;
    if (e->state != stt::SidecarState::kListening) status_.rms.reset();
    if (!options_.terminal) {
      std::string line = std::string(stt::to_wire(e->state));
      if (e->message) line += ": " + *e->message;
      if (e->code) line += fmt::format(" ({})", stt::to_wire(*e->code));
      if (e->device_name) line += fmt::format(" [{}]", *e->device_name);
      print_above(line);
    }
  } else if (const auto* e = std::get_if<stt::ReadyEvent>(&event.body)) {
    ready_ = true;
    if (stopping_) status_.detail = kFinalsComing;
    if (e->device_name) status_.device = *e->device_name;
    std::string line = fmt::format("ready: {}, whisper {} on {}, warm-up {} ms",
                                   e->device_name.value_or("(no name)"), e->whisper_version,
                                   e->backend, e->warm_up_ms);
    if (!options_.default_vad.empty()) line += ", default VAD model " + options_.default_vad;
    print_wrapped(line, nullptr);
  } else if (const auto* e = std::get_if<stt::TranscriptEvent>(&event.body)) {
    const std::string span = format_span(e->start_ms, e->end_ms);
    if (!options_.terminal) {
      print_above(fmt::format("{} {} {} {}: {}", e->is_final ? "final" : "interim",
                              e->utterance_id, span, e->language, e->text));
    } else if (e->is_final) {
      // A final replaces its own utterance's interim, not a newer one's.
      if (e->utterance_id == interim_id_) status_.interim.clear();
      const bool c = options_.colour;
      const std::string language = terminal_safe(e->language);
      const std::string prefix = sgr(c, "2", span) + " " + sgr(c, "36", language) + "  ";
      const int prefix_columns = display_width(span) + 1 + display_width(language) + 2;
      if (e->text.empty()) {
        print_wrapped(kNothingRecognised, "2", prefix, prefix_columns);
      } else {
        print_wrapped(e->text, "1", prefix, prefix_columns);
      }
    } else {
      status_.interim = e->text;
      interim_id_ = e->utterance_id;
    }
  } else if (const auto* e = std::get_if<stt::LevelEvent>(&event.body)) {
    status_.rms = e->rms;
  } else if (const auto* e = std::get_if<stt::ErrorEvent>(&event.body)) {
    notice(fmt::format("error: {} ({})", e->message, stt::to_wire(e->code)), true);
    return;
  }
  redraw();
}

void Screen::stopping() {
  if (stopping_) return;
  stopping_ = true;
  // Before the session is up it waits for the start, whose step is shown.
  status_.detail = ready_ ? std::string(kFinalsComing) : status_.state;
  status_.state = "stopping";
  status_.state_colour = "33";
  status_.warning.clear();
  if (!options_.terminal) print_above("stopping");
  redraw();
}

void Screen::stop_progress(int pending, int waited_s) {
  if (!stopping_ || !ready_) return;
  std::string detail = pending > 0 ? fmt::format("{} final{} still coming", pending,
                                                 pending == 1 ? "" : "s")
                                   : std::string(kFinalsComing);
  detail += fmt::format(" · {} s · Ctrl-C again drops them", waited_s);
  if (detail == status_.detail) return;
  status_.detail = std::move(detail);
  redraw();
}

void Screen::diagnostic(std::string_view line) {
  if (!options_.verbose) return;
  if (!options_.terminal) {
    print_above(std::string(line));
    return;
  }
  if (line.starts_with(kDiagnosticPrefix)) line.remove_prefix(kDiagnosticPrefix.size());
  // Kept as a copy, since redraw() needs it long after the caller's line is gone. Each new line
  // replaces the one before.
  last_diagnostic_ = line;
  redraw();
}

void Screen::notice(std::string_view text, bool problem) {
  if (!options_.terminal) {
    print_above(std::string(text));
    return;
  }
  print_wrapped(text, problem ? "1;31" : "2");
}

void Screen::warning(std::string_view text) {
  const std::string line = "warning: " + std::string(text);
  if (!options_.terminal) {
    print_above(line);
    return;
  }
  print_wrapped(line, "33");
}

void Screen::print_wrapped(std::string_view text, const char* code, const std::string& prefix,
                           int prefix_columns) {
  if (!options_.terminal) {
    print_above(prefix + std::string(text));
    return;
  }
  // One column spare, as the status line keeps: a line that fills the
  // last column leaves some terminals' cursor on the next row.
  const int width = columns() - 1;
  const std::vector<std::string> lines = wrap_words(text, width - prefix_columns, width);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string body = code != nullptr ? sgr(options_.colour, code, lines[i]) : lines[i];
    print_above(i == 0 ? prefix + body : body);
  }
}

void Screen::resize() { redraw(); }

// left_ also makes a later close() do nothing, so whichever of the two comes first decides what
// stays on screen.
void Screen::leave() {
  if (!options_.terminal || left_) return;
  left_ = true;
  if (drawn_) write(std::string(kClearStatus) + std::string(kShowCursor));
  drawn_ = false;
}

void Screen::close() {
  if (!options_.terminal || left_) return;
  left_ = true;
  if (drawn_) {
    write(std::string(kWrapOff) + std::string(kClearStatus) +
          status_line(status_, columns(), options_.colour) + std::string(kWrapOn) + "\n" +
          std::string(kShowCursor));
    drawn_ = false;
  }
}

int Screen::columns() const {
  winsize ws{};
  if (::ioctl(options_.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void Screen::redraw() {
  if (!options_.terminal || left_) return;
  const int width = columns();
  std::string out = drawn_ ? std::string() : std::string(kHideCursor);
  out += kWrapOff;
  out += kClearStatus;
  out += status_line(status_, width, options_.colour);
  if (options_.verbose && !last_diagnostic_.empty()) {
    out += '\n';
    out += sgr(options_.colour, "2", fit_start(last_diagnostic_, width - 1));
    out += "\x1b[1A";
  }
  out += '\r';
  out += kWrapOn;
  write(out);
  drawn_ = true;
}

void Screen::print_above(const std::string& line) {
  if (!options_.terminal) {
    // One event, one line: control characters in the sidecar's texts become
    // spaces.
    std::string plain = line;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would count as negative
    // there and be blanked. With it, "a\tb" becomes "a b" and accented letters stay.
    for (char& c : plain) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    write(plain + "\n");
    return;
  }
  std::string out = drawn_ ? std::string(kClearStatus) : std::string();
  out += line;
  out += '\n';
  write(out);
  // The new line has taken the status line's place, so there is nothing to clear. With the flag
  // still set, the redraw would start by clearing from the wrong row.
  drawn_ = false;
  if (!left_) redraw();
}

// A write may take only part of the bytes, so the loop goes on with the rest; an escape sequence
// cut in half would garble the terminal.
void Screen::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(options_.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads any more: nothing to show it to
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace listen
