/*
 * Checks that validate_languages() returns either a cleaned list or an error text naming the
 * offending entry.
 */
#include "lang/languages.h"

#include <gtest/gtest.h>

namespace stt {
namespace {

using List = std::vector<std::string>;

// Repeats are dropped without sorting: ko, ko, en gives ko, en.
TEST(ValidateLanguages, KeepsFirstAppearanceOnce) {
  EXPECT_EQ(validate_languages(List{"ko", "ko", "en"}).value(), (List{"ko", "en"}));
  EXPECT_EQ(validate_languages(List{"en", "ko"}).value(), (List{"en", "ko"}));
  List all{"ko", "en", "ja", "zh", "th", "vi", "es", "fr", "de", "id", "ru"};
  EXPECT_EQ(validate_languages(all).value(), all);
}

// Matching is exact, with no case folding or trimming, and the first unsupported entry is
// reported, so ko, xx, yy names xx.
TEST(ValidateLanguages, Errors) {
  struct Case {
    List in;
    std::string error;
  };
  const Case cases[] = {
      {{}, "languages must not be empty"},
      {{"KO"}, "unsupported language: KO"},
      {{" ko"}, "unsupported language:  ko"},
      {{"kor"}, "unsupported language: kor"},
      {{""}, "unsupported language: "},
      {{"ko", "xx", "yy"}, "unsupported language: xx"},
      {{"ko", "xx"}, "unsupported language: xx"},
  };
  for (const Case& c : cases) {
    auto r = validate_languages(c.in);
    // Leaves the test before error() is read from a successful result.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace stt
