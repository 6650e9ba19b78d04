#include "filter/brand.h"

#include <array>

namespace rev {

namespace {

// Recogniser spellings of the spoken name; a row that contains another row's spelling precedes it.
constexpr std::array<std::string_view, 20> kSpellings = {
    "토비", "토 뷔", "토뷔", "토삐", "또비", "또삐", "토우비", "티 오 브이 아이",
    "トーヴィー", "トーヴィ", "トヴィー", "トヴィ", "トービ",
    "티오브이아이", "티오비아이", "티오뷔아이",
    "t비", "t뷔",
    "t o v i",
    "tovi",
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::span<const std::string_view> brand_spellings() { return kSpellings; }

std::string normalize_brand(std::string_view text) {
  std::string current(text);
  // Kept equal to ascii_lower(current): a rewrite puts "TOVI" into the text
  // and its lower case into the copy at the same place.
  std::string folded = ascii_lower(current);
  const std::string folded_name = ascii_lower(kBrandName);
  for (const std::string_view row : kSpellings) {
    size_t at = folded.find(row);
    if (at == std::string::npos) continue;
    std::string rebuilt, rebuilt_folded;
    rebuilt.reserve(current.size());
    rebuilt_folded.reserve(current.size());
    size_t from = 0;
    while (at != std::string::npos) {
      rebuilt.append(current, from, at - from).append(kBrandName);
      rebuilt_folded.append(folded, from, at - from).append(folded_name);
      from = at + row.size();
      at = folded.find(row, from);
    }
    rebuilt.append(current, from);
    rebuilt_folded.append(folded, from);
    current = std::move(rebuilt);
    folded = std::move(rebuilt_folded);
  }
  return current;
}

}  // namespace rev
