/*
 * Holds the fixed list of language codes and checks a caller's list against it, failing at the
 * first unknown code.
 */
#include "lang/languages.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace stt {

namespace {

constexpr std::array<std::string_view, 11> kSupported = {
    "ko", "en", "ja", "zh", "th", "vi", "es", "fr", "de", "id", "ru"};

}  // namespace

std::span<const std::string_view> supported_languages() { return kSupported; }

std::expected<std::vector<std::string>, std::string> validate_languages(
    std::span<const std::string> codes) {
  if (codes.empty()) return std::unexpected(std::string("languages must not be empty"));
  std::vector<std::string> result;
  for (const std::string& code : codes) {
    // The comparison is exact, so "EN" is refused.
    if (std::find(kSupported.begin(), kSupported.end(), code) == kSupported.end()) {
      return std::unexpected("unsupported language: " + code);
    }
    // Repeats are dropped, not refused: "en", "ko", "en" gives "en", "ko".
    if (std::find(result.begin(), result.end(), code) == result.end()) result.push_back(code);
  }
  return result;
}

}  // namespace stt
