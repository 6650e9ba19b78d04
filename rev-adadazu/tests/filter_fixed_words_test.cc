#include "filter/fixed_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/hangul.h"

namespace rev {
namespace {

TEST(PhoneticKey, SpellsSyllablesAsJamo) {
  struct Case {
    std::string word;
    std::u32string want;
  };
  const Case cases[] = {
      {"해바라기", U"ㅎㅐㅂㅏㄹㅏㄱㅣ"},
      {"여우", U"ㅕㅜ"},      // silent ㅇ left out
      {"닭", U"ㄷㅏㄹㄱ"},    // cluster final as two consonants
      {"값", U"ㄱㅏㅂㅅ"},
      {"있", U"ㅣㅆ"},        // ㅆ is one jamo
      {"까", U"ㄲㅏ"},
      {"가힣", U"ㄱㅏㅎㅣㅎ"},  // first and last syllable
  };
  for (const Case& c : cases) EXPECT_EQ(phonetic_key(c.word), c.want) << c.word;
}

TEST(CorrectFixedWords, RestoresSoundAlikeRuns) {
  struct Case {
    std::string text;
    std::vector<std::string> fixed;
    std::string want;
  };
  const std::vector<std::string> sunflower = {"해바라기"};
  const Case cases[] = {
      // One jamo off in a word of three or more syllables; the particle survives.
      {"헤바라기를 창가에 두었습니다.", sunflower, "해바라기를 창가에 두었습니다."},
      {"도라치는 뿌리를 먹는 채소입니다.", {"도라지"}, "도라지는 뿌리를 먹는 채소입니다."},
      {"헤바라기를 보고 헤바라기가 좋다", sunflower, "해바라기를 보고 해바라기가 좋다"},
      // Already spelt right.
      {"해바라기가 많이 자랐습니다.", sunflower, "해바라기가 많이 자랐습니다."},
      // A leftover ㄹ then ㅁ rebuilds the cluster final.
      {"해바라긺", sunflower, "해바라긺"},
      // Two-syllable words need the exact jamo: 놀이 and 노리 sound the same...
      {"노리를 했다", {"놀이"}, "놀이를 했다"},
      // ...but one jamo off is left alone.
      {"토피는 받아쓰기 프로그램입니다.", {"토비"}, "토피는 받아쓰기 프로그램입니다."},
      // Two jamo off is too far.
      {"헤바라게를 창가에", sunflower, "헤바라게를 창가에"},
      // Three syllables need five jamo for a fuzzy match: three or four
      // are not enough, five are.
      {"아이오", {"아이우"}, "아이오"},
      {"아이고", {"아이구"}, "아이고"},
      {"아이돌이", {"아이들"}, "아이들이"},
      // Only at the start of a run, and never in a shorter run.
      {"큰헤바라기", sunflower, "큰헤바라기"},
      {"헤바라 꽃", sunflower, "헤바라 꽃"},
      // Runs end at Latin letters and digits.
      {"A헤바라기를", sunflower, "A해바라기를"},
      {"헤바라기2송이", sunflower, "해바라기2송이"},
      // Ineligible words: with a space, a Latin letter, a digit, or one syllable.
      {"헤바라기를", {"해바라기 꽃", "해바라기A", "해바라기2", "해"}, "헤바라기를"},
      {"헤바라기를", {}, "헤바라기를"},
      // The first match decides...
      {"헤바라기를", {"해바라기", "헤바라기"}, "해바라기를"},
      {"헤바라기를", {"해발", "해바라기"}, "해바라기를"},
      // ...and a word the run already begins with is skipped for later ones.
      {"해바라기를", {"해바라기", "해발"}, "해발아기를"},
      // Leftover consonants that fit no syllable stay as bare jamo.
      {"해바랆다", {"해바락"}, "해바락ㅁ다"},
      {"해바랅", {"해바락"}, "해바락ㄱ"},
      {"", sunflower, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(correct_fixed_words(c.text, c.fixed), c.want) << c.text;
  }
}

TEST(AppendRecomposed, BuildsSyllablesFromLeftoverJamo) {
  struct Case {
    std::u32string built;
    std::u32string jamo;
    std::u32string want;
  };
  const Case cases[] = {
      {U"기", U"ㄹㅡㄹ", U"기를"},
      {U"기", U"ㅏㄱㅣ", U"기아기"},          // a vowel takes the silent ㅇ
      {U"가", U"ㄹㄱㄷㅏ", U"갉다"},          // ㄹ then ㄱ build a cluster final
      {U"각", U"ㄱ", U"각ㄱ"},                // ㄱㄱ is no final
      {U"가", U"ㄸ", U"가ㄸ"},                // ㄸ is never a final
      {U"", U"ㄱㄴㅏ", U"ㄱ나"},              // nothing to attach to
      {U"A", U"ㄱㅏ", U"A가"},
      {U"가", U"ㄴㄱㅏㅁ", U"간감"},
      {U"가", U"ㅆㅏ", U"가싸"},
  };
  for (const Case& c : cases) {
    std::u32string built = c.built;
    append_recomposed(built, c.jamo);
    EXPECT_EQ(built, c.want);
  }
}

}  // namespace
}  // namespace rev
