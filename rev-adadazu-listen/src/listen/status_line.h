// The text of the status line: state, device, level meter and interim text.
#ifndef REV_ADADAZU_LISTEN_LISTEN_STATUS_LINE_H_
#define REV_ADADAZU_LISTEN_LISTEN_STATUS_LINE_H_

#include <optional>
#include <string>

namespace listen {

// What the status line shows.
struct StatusView {
  std::string state;                  // "listening", "mic silent", …
  std::string detail;                 // what the state waits for: "finals still coming"
  const char* state_colour = "33";    // its SGR colour
  std::string device;
  std::optional<float> rms;           // the level, when one stands
  std::string interim;                // the current interim text
  std::string warning;                // why the microphone gives nothing
};

// The status line for a terminal `columns` wide, at most columns - 1 wide
// (so it never wraps): state (with its detail after " · "), device, level
// meter, level in dB, then the interim text (or, without one, the warning).
// The state and its detail stand before everything else; cut, they keep
// their start. The meter gives way first:
// it shrinks from 16 cells down to 4 so that the text stands whole, and
// goes when the text would keep fewer than 24 columns beside it; the dB
// figure is shown whole or not at all; a long device name is cut; a text
// that still does not fit keeps its end, the newest words. ANSI colours
// when `colour`.
std::string status_line(const StatusView& view, int columns, bool colour);

// A meter of `cells` cells for an RMS level, from −60 dBFS (empty) to 0 dBFS.
std::string level_meter(std::optional<float> rms, int cells);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_STATUS_LINE_H_
