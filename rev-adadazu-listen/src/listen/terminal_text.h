// Text fit for a terminal: the columns it takes, with control characters left out.
#ifndef REV_ADADAZU_LISTEN_LISTEN_TERMINAL_TEXT_H_
#define REV_ADADAZU_LISTEN_LISTEN_TERMINAL_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace listen {

// The columns a character takes on a terminal, from Unicode's properties:
// 2 for East Asian Wide and Fullwidth characters (CJK, Hangul syllables,
// most emoji); 0 for combining marks, format characters such as U+200D and
// the Hangul vowel and final jamo that join the syllable before them; 1
// for the rest. Control characters (C0, DEL, C1) take -1: they are never
// written.
int char_columns(char32_t cp);

// The text as it may reach a terminal: each ill-formed UTF-8 part becomes
// U+FFFD (one, under the Unicode standard's rule) and control characters
// are left out, so no byte of the text can start an escape sequence.
std::string terminal_safe(std::string_view text);

// The columns terminal_safe(text) takes.
int display_width(std::string_view text);

// terminal_safe(text) cut to at most `columns` columns. When it does not
// fit, fit_start keeps its start and ends with "…"; fit_end keeps its end
// (the newest words of a growing text) and starts with "…" (and no space
// after it). Nothing when `columns` is below 1.
std::string fit_start(std::string_view text, int columns);
std::string fit_end(std::string_view text, int columns);

// terminal_safe(text) broken into lines of at most `columns` columns (the
// first line `first_columns`), at spaces: the spaces where a line breaks
// are left out, a word longer than a whole line is broken where it must
// be. At least one line, empty for an empty text; `columns` below 1 counts
// as 1.
std::vector<std::string> wrap_words(std::string_view text, int first_columns, int columns);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_TERMINAL_TEXT_H_
