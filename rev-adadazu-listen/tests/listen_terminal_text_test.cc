/*
 * Checks the text helpers that keep terminal output within its columns and free of control
 * characters. Width counting, cleaning, cutting at either end and word wrapping are each driven by
 * small tables or direct calls. They share one view of text: wide characters take two columns,
 * combining marks take none, and a broken sequence shows as a replacement character.
 */
#include "listen/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace listen {
namespace {

TEST(TerminalText, ColumnsFollowUnicodeWidths) {
  const struct {
    const char* what;
    std::string text;
    int columns;
  } cases[] = {
      {"ASCII", "TOVI", 4},
      {"Hangul syllables", "회의", 4},
      {"Hangul from conjoining jamo", "\u1112\u1161\u11AB", 2},  // 한 as three jamo
      {"CJK ideograph", "中", 2},
      {"fullwidth form", "ＡＢ", 4},
      {"emoji faces", "\U0001F600", 2},
      {"emoji of the newest block", "\U0001FAB0", 2},  // fly, U+1FA70–U+1FAFF
      {"emoji symbol", "\u231A", 2},                    // watch, wide outside the emoji blocks
      {"combining acute accent", "e\u0301", 1},
      {"Thai vowel mark", "\u0E01\u0E31", 1},
      {"zero width joiner", "a\u200Db", 2},
      {"ellipsis and box drawing", "…│█", 3},
      {"a broken byte shows as one replacement character", "a\xFF", 2},
      {"control characters take none", "a\x1b\x7f\u009bb", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.text), c.columns) << c.what;
  }
}

// After a bad lead byte, reading must resume at the byte that broke the sequence. Swallowing it
// would lose text, and copying it would pass ESC on. The overlong pair C0 9B would decode to ESC,
// so it becomes two replacement characters.
TEST(TerminalText, BrokenUtf8NeverLetsAControlByteThrough) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      // A lead byte that promises three bytes, then an escape sequence.
      {"escape after a broken lead byte", "a\xE0\x1B[41mb", "a\uFFFD[41mb"},
      {"newline after a broken lead byte", "\xF0\x9F\n", "\uFFFD"},
      {"C1 control in well-formed UTF-8", "x\u009B2Jy", "x2Jy"},
      {"emoji cut short", "\xF0\x9F\x98", "\uFFFD"},
      {"overlong form", "\xC0\x9B", "\uFFFD\uFFFD"},
      {"well-formed text unchanged", "TOVI가 회의 😀", "TOVI가 회의 😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_safe(c.text), c.shown) << c.what;
  }
}

TEST(TerminalText, CutTextKeepsItsStartOrItsEnd) {
  EXPECT_EQ(fit_start("USB Microphone", 20), "USB Microphone");
  EXPECT_EQ(fit_start("USB Microphone", 8), "USB Mic…");
  // The result is 7 columns wide. The space before the word would still fit, but it is dropped at
  // the cut.
  EXPECT_EQ(fit_end("내일 날씨가 어떤지", 9), "…어떤지");
  // A wide character that does not fit whole is left out whole.
  EXPECT_EQ(fit_end("가나다", 4), "…다");
  EXPECT_EQ(fit_start("가나다", 4), "가…");
  // A combining mark goes with its letter.
  EXPECT_EQ(fit_end("ae\u0301e\u0301", 2), "…e\u0301");
  // With no columns, not even the ellipsis is written.
  EXPECT_EQ(fit_end("abc", 0), "");
}

TEST(TerminalText, WrapsAtSpacesAndCutsOnlyWordsLongerThanALine) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* what;
    std::string text;
    // The first line has its own width, for text that starts after something else; later lines use
    // columns.
    int first, columns;
    Lines lines;
  } cases[] = {
      {"fits", "keys: d next", 40, 40, {"keys: d next"}},
      {"empty", "", 10, 10, {""}},
      {"the key help at 40 columns", "keys: d next capture device · q stop · Ctrl-C stop", 39, 39,
       {"keys: d next capture device · q stop ·", "Ctrl-C stop"}},
      {"exactly the width", "abc def", 3, 3, {"abc", "def"}},
      {"a space just after the line", "abc def", 4, 4, {"abc", "def"}},
      {"several spaces at the break", "abc    def", 5, 5, {"abc", "def"}},
      {"a word longer than a line", "abcdefgh ij", 3, 3, {"abc", "def", "gh", "ij"}},
      {"a shorter first line", "aa bb cc dd", 2, 5, {"aa", "bb cc", "dd"}},
      {"wide characters", "회의록 예산안", 7, 7, {"회의록", "예산안"}},
      {"a wide character in one column", "회의", 1, 1, {"회", "의"}},
      {"a mark stays with its letter", "ae\u0301 b", 2, 2, {"ae\u0301", "b"}},
      {"control bytes never reach it", "a\x1b[31m b", 5, 5, {"a[31m", "b"}},
  };
  for (const auto& c : cases) {
    // Spaces at a break vanish and empty text still gives one line. A wide character in a
    // one-column line is placed anyway, so wrapping moves on.
    EXPECT_EQ(wrap_words(c.text, c.first, c.columns), c.lines) << c.what;
  }
}

}  // namespace
}  // namespace listen
