#include "filter/repeats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rev {
namespace {

TEST(RepeatsEarlier, ExactForShortKeysFuzzyForLongOnes) {
  struct Case {
    std::string piece;
    std::vector<std::u32string> earlier;
    bool want;
  };
  const Case cases[] = {
      {"네", {U"네"}, true},
      {"네요", {U"네"}, false},
      {"abc", {U"abd"}, false},             // up to 3 characters: identical only
      {"abc", {U"abcd"}, false},
      {"abcd", {U"abc"}, false},            // short earlier keys never match longer ones
      {"abcde", {U"abcdf"}, true},          // 1 - 1/5 = 0.8 counts
      {"abcd", {U"abce"}, false},           // 1 - 1/4 = 0.75
      {"abcd", {U"abcde"}, true},           // one insertion of five
      {"abcdefghij", {U"abcdefghXY"}, true},  // 2 of 10
      {"abcdefghij", {U"abcdefgXYZ"}, false},
      {"가나다라", {U"가나다마"}, false},   // distance counts characters, not bytes
      {"가나다라마", {U"가나다라바"}, true},
      {"A.B, C", {U"abc"}, true},           // compared by key
      {"xyz", {U"abc", U"xyz"}, true},
      {"", {U""}, false},
      {"...", {U""}, false},                // an empty key never repeats
      {"네", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(repeats_earlier(c.piece, c.earlier), c.want) << c.piece;
}

TEST(CollapseRepeats, DropsRepeatedClauses) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"네. 네. 네.", "네."},
      {"좋아요, 좋아요.", "좋아요."},
      {"오늘 회의는 세 시에 시작합니다. 오늘 회의는 네 시에 시작합니다.",
       "오늘 회의는 세 시에 시작합니다."},
      // A repeated tail goes; the text did not end in a delimiter, so none is added.
      {"좋아요. 좋아요", "좋아요."},
      // The text's own last delimiter replaces every delimiter left at the end.
      {"좋아요! 좋아요?", "좋아요?"},
      {"네... 네.", "네."},
      {"좋아요！좋아요。", "좋아요。"},
      {"네, 네요, 네.", "네, 네요."},
      // Whitespace runs are joined only when something was dropped.
      {"네.  네.   그래요", "네. 그래요"},
      {"  하나  둘.  셋  ", "하나  둘.  셋"},
      {"Hello. hello. HELLO!", "Hello!"},
      {"abcd. abce.", "abcd. abce."},
      {"abcde. abcdf.", "abcde."},
      {"♪♪♪. ♪♪♪.", "♪♪♪."},
      {"  구두점 없는 문장  ", "구두점 없는 문장"},
      {"", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_repeats(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace rev
