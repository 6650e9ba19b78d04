#include "filter/brand.h"

#include <gtest/gtest.h>

#include <string>

namespace rev {
namespace {

TEST(NormalizeBrand, EverySpellingBecomesTheNameOnItsOwn) {
  // Also fails when a row would be partly rewritten by an earlier row.
  for (const std::string_view row : brand_spellings()) {
    EXPECT_EQ(normalize_brand(row), "TOVI") << row;
  }
  EXPECT_EQ(brand_spellings().back(), "tovi");
}

TEST(NormalizeBrand, RewritesSpellingsInText) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"토비가 회의 내용을 정리했습니다.", "TOVI가 회의 내용을 정리했습니다."},
      {"토비는 빠르고 토비를 쓰면 토비로 끝납니다.", "TOVI는 빠르고 TOVI를 쓰면 TOVI로 끝납니다."},
      {"토비에게 일정을 물어보세요.", "TOVI에게 일정을 물어보세요."},
      {"토비토비", "TOVITOVI"},
      // Latin spellings in any letter case; the canonical form stays.
      {"Tovi, tOvI and T O V I or TOVI", "TOVI, TOVI and TOVI or TOVI"},
      {"t O v I", "TOVI"},
      // A name real models write for a spoken "Tovi" is a word of its own and stays.
      {"Ask Toby to spell the name of the new client.", "Ask Toby to spell the name of the new client."},
      {"T비를 켜세요", "TOVI를 켜세요"},
      {"トヴィーを起動", "TOVIを起動"},
      // Positions after multi-byte text, including a capital whose Unicode
      // lower case is longer than itself.
      {"İstanbul에서 Tovi를", "İstanbul에서 TOVI를"},
      // Only ASCII letters fold; spaced rows match only their exact spacing.
      {"ＴＯＶＩ", "ＴＯＶＩ"},
      {"토  뷔", "토  뷔"},
      {"토 뷔", "TOVI"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_brand(c.text), c.want) << c.text;
}

TEST(NormalizeBrand, LeavesWordsThatMerelyLookAlike) {
  const char* const texts[] = {
      "아토피 피부염이 심해졌습니다.",  // atopy
      "토피넛 라떼 주세요.",            // toffee nut
      "검토 비용을 줄였습니다.",        // review cost
      "또 비가 옵니다.",                 // it rains again
      "토요일에 만나요.",
      "티비를 켜 주세요.",               // TV
      "IT 비용이 늘었습니다.",
      "トビラを開けて",                  // door
      "Tobias and Toby",
  };
  for (const char* text : texts) EXPECT_EQ(normalize_brand(text), text);
}

}  // namespace
}  // namespace rev
