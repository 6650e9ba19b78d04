#include "listen/terminal_text.h"

#include <unicode/uchar.h>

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

char32_t decode(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return b0;
  char32_t cp = b0 & (0x7F >> bytes.size());
  for (size_t k = 1; k < bytes.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  }
  return cp;
}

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
    const int columns = char_columns(decode(bytes));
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

std::string fit_end(std::string_view text, int columns) { return fit(text, columns, true); }

}  // namespace listen
