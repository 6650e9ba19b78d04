#include "filter/sent_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/brand.h"
#include "filter/fixed_words.h"

namespace rev {
namespace {

// The text sent is the accepted one with the fixed words restored, brand
// spellings normalised after the restoring too: what normalize_brand of
// correct_fixed_words gives.
TEST(TextToSend, RestoresFixedWordsThenNormalisesTheBrand) {
  struct Case {
    std::string accepted;
    std::vector<std::string> fixed;
    std::string want;
  };
  const Case cases[] = {
      {"헤바라기를 창가에 두었습니다.", {"해바라기"}, "해바라기를 창가에 두었습니다."},
      {"TOVI가 회의 내용을 정리했습니다.", {"해바라기"}, "TOVI가 회의 내용을 정리했습니다."},
      {"TOVI가 회의 내용을 정리했습니다.", {}, "TOVI가 회의 내용을 정리했습니다."},
      // A restored word that contains a spelling of the name.
      {"토미스는 새 도구입니다.", {"토비스"}, "TOVI스는 새 도구입니다."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_to_send(c.accepted, c.fixed), c.want) << c.accepted;
    EXPECT_EQ(text_to_send(c.accepted, c.fixed),
              normalize_brand(correct_fixed_words(c.accepted, c.fixed)))
        << c.accepted;
  }
}

}  // namespace
}  // namespace rev
