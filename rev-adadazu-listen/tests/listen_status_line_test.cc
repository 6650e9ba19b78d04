/*
 * Checks how a view of the listening state becomes one terminal line: state and detail first, then
 * device, level meter and dB figure, then the interim text or a warning. The tests build a view,
 * change a few fields and render it at a given terminal width. Lengths are measured in columns,
 * not bytes, since a Hangul syllable takes two columns but three bytes. The bare meter is tested
 * by itself at the end.
 */
#include "listen/status_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "listen/terminal_text.h"

namespace listen {
namespace {

const std::string kInterim = "내일 아침 아홉 시에 팀 회의를 시작합니다";

StatusView listening(std::string interim = kInterim) {
  return {.state = "listening", .state_colour = "32", .device = "Replay", .rms = 0.1f,
          .interim = std::move(interim)};
}

// Both meter glyphs start with byte E2, as do "…" and "│"; stepping three bytes passes each whole,
// and only the meter glyphs count.
int meter_cells(const std::string& line) {
  int cells = 0;
  for (size_t at = 0; (at = line.find_first_of("\xE2", at)) != std::string::npos; at += 3) {
    const std::string c = line.substr(at, 3);
    cells += c == "█" || c == "░";
  }
  return cells;
}

TEST(StatusLine, NarrowTerminalsKeepTheDbFigureWholeAndTheInterimsNewestWords) {
  for (int columns : {30, 40, 60, 100, 200}) {
    SCOPED_TRACE(columns);
    const std::string line = status_line(listening(), columns, /*colour=*/false);
    EXPECT_LE(display_width(line), columns - 1) << line;
    EXPECT_TRUE(line.starts_with("listening")) << line;
    std::smatch m;
    // An rms of 0.1 is 20·log10(0.1) = −20 dB.
    ASSERT_TRUE(std::regex_search(line, m, std::regex(" -20 dB │ (.+)$"))) << line;
    const std::string shown = m[1];
    if (shown.starts_with("…")) {
      EXPECT_TRUE(kInterim.ends_with(shown.substr(3))) << shown;
      // At 30 columns the state and figure take 19 of the 29 usable, leaving 10: the ellipsis and
      // four syllables make 9, so no minimum is asked there.
      if (columns >= 40) EXPECT_GE(display_width(shown), 10) << shown;
    } else {
      EXPECT_EQ(shown, kInterim);
    }
  }
  // Wide enough, the meter has its 16 cells and the interim stands whole.
  EXPECT_EQ(meter_cells(status_line(listening(), 100, false)), 16);
  EXPECT_TRUE(status_line(listening(), 100, false).ends_with(kInterim));
  // The meter gives way to the text first.
  EXPECT_EQ(meter_cells(status_line(listening(), 40, false)), 0);
  // Without text it takes the room.
  EXPECT_GE(meter_cells(status_line(listening(""), 40, false)), 8);
}

TEST(StatusLine, WarningTakesTheTextsPlaceUntilAnInterimComes) {
  StatusView view = listening("");
  view.state = "mic silent";
  view.warning = "microphone delivers digital silence";
  EXPECT_TRUE(status_line(view, 100, false).ends_with("│ microphone delivers digital silence"));
  view.interim = "회의";
  EXPECT_TRUE(status_line(view, 100, false).ends_with("│ 회의"));
}

TEST(StatusLine, StateDetailStandsFirstAndIsCutToTheWidth) {
  StatusView view = listening("");
  view.state = "stopping";
  view.detail = "finals still coming";
  EXPECT_TRUE(status_line(view, 100, false).starts_with("stopping · finals still coming Replay █"));
  // Before the device, the meter and the dB figure.
  EXPECT_EQ(status_line(view, 31, false), "stopping · finals still coming");
  // 23 columns are usable: 22 of text and one for the ellipsis.
  EXPECT_EQ(status_line(view, 24, false), "stopping · finals stil…");
  for (int columns : {2, 12, 24, 40, 60}) {
    SCOPED_TRACE(columns);
    EXPECT_LE(display_width(status_line(view, columns, false)), columns - 1);
  }
  EXPECT_TRUE(status_line(view, 100, true).starts_with("\x1b[32mstopping · finals still coming\x1b[0m"));
}

TEST(StatusLine, ColoursOnlyWhenAsked) {
  EXPECT_EQ(status_line(listening(), 100, false).find('\x1b'), std::string::npos);
  EXPECT_TRUE(status_line(listening(), 100, true).starts_with("\x1b[32mlistening"));
}

TEST(StatusLine, Meter) {
  EXPECT_EQ(level_meter(std::nullopt, 4), "░░░░");
  EXPECT_EQ(level_meter(0.0f, 4), "░░░░");
  EXPECT_EQ(level_meter(NAN, 4), "░░░░");
  EXPECT_EQ(level_meter(0.001f, 4), "░░░░");  // −60 dB
  // The meter spans −60 to 0 dB, so −30 dB fills half of four cells.
  EXPECT_EQ(level_meter(0.0316f, 4), "██░░");  // −30 dB
  EXPECT_EQ(level_meter(2.0f, 4), "████");
}

}  // namespace
}  // namespace listen
