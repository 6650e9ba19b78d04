#include "listen/terminal_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "ipc/utf8.h"

namespace listen {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "…";

// One character as it is written: its bytes and its columns.
struct Shown {
  std::string_view bytes;
  int columns;
};

// The characters of the text that reach the terminal, in order.
std::vector<Shown> shown_characters(std::string_view text) {
  std::vector<Shown> out;
  for (size_t i = 0; i < text.size();) {
    const stt::Utf8Step step = stt::utf8_step(text.substr(i));
    const std::string_view bytes = text.substr(i, step.length);
    i += step.length;
    if (!step.valid) {
      out.push_back({kReplacement, 1});
      continue;
    }
    const int columns = char_columns(step.value);
    if (columns >= 0) out.push_back({bytes, columns});
  }
  return out;
}

}  // namespace

int char_columns(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return -1;
  const auto c = static_cast<UChar32>(cp);
  const auto category = static_cast<UCharCategory>(u_charType(c));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) return 0;
  if (category == U_FORMAT_CHAR && cp != 0xAD) return 0;  // a soft hyphen shows
  const auto jamo =
      static_cast<UHangulSyllableType>(u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE));
  if (jamo == U_HST_VOWEL_JAMO || jamo == U_HST_TRAILING_JAMO) return 0;
  const auto width =
      static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  for (const Shown& c : shown_characters(text)) out.append(c.bytes);
  return out;
}

int display_width(std::string_view text) {
  int width = 0;
  for (const Shown& c : shown_characters(text)) width += c.columns;
  return width;
}

namespace {

// terminal_safe(text) cut to `columns`, keeping its start or its end.
std::string fit(std::string_view text, int columns, bool keep_end) {
  const std::vector<Shown> chars = shown_characters(text);
  int width = 0;
  for (const Shown& c : chars) width += c.columns;
  size_t first = 0, last = chars.size();  // the characters kept
  if (width > columns) {
    if (columns < 1) return {};
    int used = 0;
    if (keep_end) {
      // From the end while they fit beside the ellipsis; a mark of zero
      // width stays with its letter, and no space follows the ellipsis.
      first = chars.size();
      while (first > 0 && used + chars[first - 1].columns <= columns - 1) used += chars[--first].columns;
      while (first < last && (chars[first].columns == 0 || chars[first].bytes == " ")) ++first;
    } else {
      last = 0;
      while (last < chars.size() && used + chars[last].columns <= columns - 1) used += chars[last++].columns;
    }
  }
  std::string out = first > 0 ? std::string(kEllipsis) : std::string();
  for (size_t i = first; i < last; ++i) out.append(chars[i].bytes);
  if (last < chars.size()) out.append(kEllipsis);
  return out;
}

}  // namespace

std::string fit_start(std::string_view text, int columns) { return fit(text, columns, false); }

std::vector<std::string> wrap_words(std::string_view text, int first_columns, int columns) {
  columns = std::max(columns, 1);
  first_columns = std::max(first_columns, 1);
  const std::vector<Shown> chars = shown_characters(text);
  std::vector<std::string> lines;
  size_t i = 0;
  while (true) {
    const int width = lines.empty() ? first_columns : columns;
    // The characters [i, end) fit; `space` is the last space among them
    // that a break may take.
    size_t end = i;
    int used = 0;
    while (end < chars.size() && used + chars[end].columns <= width) used += chars[end++].columns;
    while (end < chars.size() && chars[end].columns == 0) ++end;  // marks stay with their letter
    size_t stop = end, next = end;
    if (end < chars.size()) {
      // Break at the last space that fits, or just after the line when a
      // space follows it; a word longer than the line is cut.
      size_t space = chars[end].bytes == " " ? end : std::string_view::npos;
      for (size_t k = end; space == std::string_view::npos && k > i; --k) {
        if (chars[k - 1].bytes == " ") space = k - 1;
      }
      if (space != std::string_view::npos && space > i) {
        stop = space;
        next = space + 1;
      } else if (end == i) {
        stop = next = i + 1;  // a character wider than the line
      }
    }
    while (stop > i && chars[stop - 1].bytes == " ") --stop;  // no spaces at a line's end
    std::string line;
    for (size_t k = i; k < stop; ++k) line.append(chars[k].bytes);
    lines.push_back(std::move(line));
    if (next >= chars.size()) break;
    i = next;
    while (i < chars.size() && chars[i].bytes == " ") ++i;  // nor at a new line's start
    if (i >= chars.size()) break;
  }
  return lines;
}

std::string fit_end(std::string_view text, int columns) { return fit(text, columns, true); }

}  // namespace listen
