// What the user sees of a session: the status line, the finals and the notices.
#ifndef REV_ADADAZU_LISTEN_LISTEN_SCREEN_H_
#define REV_ADADAZU_LISTEN_LISTEN_SCREEN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/messages.h"
#include "listen/status_line.h"

namespace listen {

struct ScreenOptions {
  bool terminal = false;    // a status line redrawn in place; otherwise plain lines
  bool colour = false;      // ANSI colours (only ever on a terminal)
  bool verbose = false;     // show the sidecar's diagnostic lines
  std::string default_vad;  // the VAD model used without --vad, named in the ready line
  int fd = 1;               // where to write
};

// What the user sees. On a terminal: one status line at the bottom, redrawn
// in place (state, device, level meter, current interim text, or a warning
// while the microphone gives nothing), with the latest diagnostic line below
// it when verbose; finals and notices are printed above it, wrapped at
// spaces to the terminal's width (a refused final, one without text, as
// "— nothing recognised", dimmed).
// The cursor is hidden while the status line stands and waits at its first
// column, so a terminal that rewraps its lines on a resize keeps it on the
// line's first row and the next redraw clears every row of it; the line is
// written with the terminal's line wrap off, so one drawn for a width the
// terminal no longer has when it takes it (a resize while the bytes are on
// their way) is cut at the edge, not wrapped into rows. Otherwise:
// one plain line per event (level events only feed the meter and are not
// printed), no escape sequences.
class Screen {
 public:
  explicit Screen(ScreenOptions options) : options_(options) {}
  // A status line still standing is taken off and the cursor shown again.
  ~Screen() { leave(); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Takes one event of the sidecar.
  void show(const stt::Event& event);
  // The session is being stopped: "stopping · finals still coming" (before
  // the ready event, the start's step in place of the finals) stands until
  // the idle or error state comes; state events meanwhile change only that
  // detail.
  void stopping();
  // While stopping once the session was up: how many finals the client
  // knows to be still coming (0 when it knows of none) and how long the
  // stop has waited, shown in the stop's detail with "Ctrl-C again drops
  // them".
  void stop_progress(int pending, int waited_s);
  // A diagnostic line of the sidecar; shown only when verbose.
  void diagnostic(std::string_view line);
  // A line of the client's own; `problem` ones stand out.
  void notice(std::string_view text, bool problem = false);
  // A line of the client's own about something the session goes on
  // without: "warning: {text}", in yellow.
  void warning(std::string_view text);
  // The terminal changed its size: the status line is drawn again to fit.
  void resize();
  // Takes the status line off the screen for good: what follows (the
  // reason a session failed) is the last thing on it.
  void leave();
  // Leaves the last status on screen and the cursor on a fresh line.
  void close();

 private:
  void redraw();
  void print_above(const std::string& line);
  // `text` wrapped to the terminal, each line in SGR `code` (none: plain),
  // the first after `prefix` (already coloured) of `prefix_columns`.
  void print_wrapped(std::string_view text, const char* code, const std::string& prefix = {},
                     int prefix_columns = 0);
  void write(std::string_view bytes);
  int columns() const;

  ScreenOptions options_;
  StatusView status_{.state = "starting"};
  uint32_t interim_id_ = 0;
  std::string last_diagnostic_;
  bool ready_ = false;     // the ready event came
  bool stopping_ = false;  // stopping() was called
  bool drawn_ = false;  // a status line is on the screen
  bool left_ = false;   // leave() was called: no status line any more
};

// "1:02.3–1:04.0": a span of milliseconds as minutes, seconds and tenths.
std::string format_span(uint64_t start_ms, uint64_t end_ms);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_SCREEN_H_
