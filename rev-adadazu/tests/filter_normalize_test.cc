#include "filter/normalize.h"

#include <gtest/gtest.h>

#include <string>

namespace rev {
namespace {

TEST(Normalize, KeepsLettersAndDigitsInFullLowerCase) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"Hello, World 2!", "helloworld2"},
      {"♪♪♪", ""},
      {"...", ""},
      {" \t ", ""},
      {"회의 내용, 정리!", "회의내용정리"},
      {"TOVI가 3번 실행됐다.", "tovi가3번실행됐다"},
      // Each character on its own: no final-sigma rule, no Turkish rule.
      {"ΟΔΟΣ", "οδοσ"},
      {"İstanbul", "i\u0307stanbul"},
      {"Straße", "straße"},
      // Numeric is Nd, Nl and No: Arabic-Indic three, Roman twelve, superscript two.
      {"\u0663\u216B\u00B2", "\u0663\u217B\u00B2"},
      {"좋아요 👍", "좋아요"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize(c.text), c.want) << c.text;
}

TEST(PieceKey, DropsSpacesAndDelimitersButKeepsOtherSymbols) {
  struct Case {
    std::string text;
    std::u32string want;
  };
  const Case cases[] = {
      {"Hello, World!", U"helloworld"},
      {"좋아요！ 네，네？ 네。", U"좋아요네네네"},
      {"♪ 네… 「그래」、", U"♪네…「그래」、"},
      // Only ASCII capitals are lowered.
      {"ÄB Ω", U"ÄbΩ"},
      {"a\u3000b\u00A0c", U"abc"},
      {"-- ~ {} @", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(piece_key(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace rev
