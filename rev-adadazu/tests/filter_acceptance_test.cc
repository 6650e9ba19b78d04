/*
 * Feeds transcripts with made-up decode figures to filter_text and checks whether each one is
 * accepted, and as what text, or which rejection it gets. Tables of cases go through run, which
 * turns either outcome into one string and compares it with the expected one. Inputs mostly start
 * from a decode that raises no doubt and change the figures under test, so a rejection can be
 * traced to one check. Prompt terms come from prompt_words and are passed in only by the echo
 * test; the other tables run with none. The last tests cover prompt_words, the rejection names and
 * promote_interim directly.
 */
#include "filter/acceptance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "filter/interim.h"

namespace rev {
namespace {

using stt::DecodeKind;

// Ordered comparisons with NaN are false, so a limit check rewritten in negated form would start
// to reject the NaN case below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Plenty of voiced time and no doubt about the decode.
FilterInput confident() {
  return FilterInput{.confidence = 0.9f, .no_speech_prob = 0.0f, .voiced_ms = 10000,
                     .total_ms = 10000, .kind = DecodeKind::kFinal};
}

// Nothing forces voiced_ms to stay within total_ms; the "no total length" case needs a total of 0
// beside 500 ms voiced.
FilterInput voiced(uint32_t voiced_ms, uint32_t total_ms) {
  FilterInput in = confident();
  in.voiced_ms = voiced_ms;
  in.total_ms = total_ms;
  return in;
}

// The prefix keeps an accepted text such as "Empty" distinct from the rejection of that name.
std::string accepted(std::string_view text) { return std::string("accepted: ").append(text); }

// error() may be read only when r holds no value, so r is tested first.
std::string rejection_of(const std::expected<std::string, Rejection>& r) {
  return r ? accepted(*r) : std::string(display(r.error()));
}

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// The syllables differ so that no repetition check can fire. Twelve is both the rate limit for 1 s
// voiced and a length at which low confidence no longer rejects.
const std::string k12 = "가나다라마바사아자차카타";  // 12 distinct syllables
// Seven units is the shortest length here that the voiced ratio test applies to; six pass at the
// same ratio of 0.2.
const std::string k7 = "가나다라마바사";

struct Case {
  std::string name;
  std::string text;
  FilterInput input;
  std::string want;  // a rejection name, or "accepted: <text>"
};

// A failing row does not stop the rest. Failures are reported at the line inside this function, so
// the case name is what leads back to the row.
void run(const std::vector<Case>& cases, const std::vector<std::string>& words = {}) {
  for (const Case& c : cases) {
    EXPECT_EQ(rejection_of(filter_text(c.text, c.input, words)), c.want) << c.name;
  }
}

// Non-empty text is still "Empty" when it holds no letter or digit; the whitespace row includes
// the ideographic space U+3000.
TEST(FilterText, EmptyAndSymbolOnly) {
  run({
      {"empty", "", confident(), "Empty"},
      {"whitespace", " \t\n\u3000", confident(), "Empty"},
      {"notes", "♪♪♪", confident(), "Empty"},
      {"dots", "...", confident(), "Empty"},
      {"a digit is content", "3", confident(), "accepted: 3"},
  });
}

TEST(FilterText, SpeechRateLimits) {
  run({
      // 1 s voiced allows 12 units.
      {"12 syllables", k12, voiced(1000, 1000), accepted(k12)},
      {"13 syllables", k12 + "파", voiced(1000, 1000), "TooFast"},
      {"36 Latin letters are 12 units", "Abcdefghijkl Mnopqrstuvwx YZabcdefghij",
       voiced(1000, 1000), "accepted: Abcdefghijkl Mnopqrstuvwx YZabcdefghij"},
      {"37 Latin letters", "Abcdefghijkl Mnopqrstuvwx YZabcdefghijk", voiced(1000, 1000),
       "TooFast"},
      {"digits count like syllables", "가나다라마바사아자차 123", voiced(1000, 1000), "TooFast"},
      {"no voiced time allows 3 units", "가나다", voiced(0, 1000), "accepted: 가나다"},
      {"and not 4", "가나다라", voiced(0, 1000), "TooFast"},
      // A repeated clause is collapsed before units are counted.
      {"collapsed before counting", k12 + ". " + k12 + ".", voiced(1000, 1000),
       accepted(k12 + ".")},
      // 0.5 s voiced allows 7.5 units; 7 syllables from 2.5 s is a ratio of 0.2.
      {"mostly unvoiced", k7, voiced(500, 2500), "LowVoicedRatio"},
      {"ratio exactly a quarter", k7, voiced(500, 2000), accepted(k7)},
      {"6 units are too few for the ratio test", "가나다라마바", voiced(500, 2500),
       "accepted: 가나다라마바"},
      {"no total length", k7, voiced(500, 0), accepted(k7)},
  });
}

TEST(FilterText, LowConfidenceByKind) {
  auto with = [](DecodeKind kind, float no_speech, std::optional<float> confidence) {
    FilterInput in = confident();
    in.kind = kind;
    in.no_speech_prob = no_speech;
    in.confidence = confidence;
    return in;
  };
  // Five units are short enough to be doubted. Either figure alone rejects, and an interim is
  // given more room than a final: no-speech 0.75 or confidence 0.3 stops only the final. A missing
  // confidence is not treated as 0.
  const std::string five = "가나다라마";
  run({
      {"final, no-speech 0.75", five, with(DecodeKind::kFinal, 0.75f, 0.5f), "LowConfidence"},
      {"interim, no-speech 0.75", five, with(DecodeKind::kInterim, 0.75f, 0.5f),
       accepted(five)},
      {"interim, no-speech 0.85", five, with(DecodeKind::kInterim, 0.85f, 0.5f), "LowConfidence"},
      {"final, confidence 0.3", five, with(DecodeKind::kFinal, 0.0f, 0.3f), "LowConfidence"},
      {"interim, confidence 0.3", five, with(DecodeKind::kInterim, 0.0f, 0.3f),
       accepted(five)},
      {"interim, confidence 0.2", five, with(DecodeKind::kInterim, 0.0f, 0.2f), "LowConfidence"},
      {"no confidence counted", five, with(DecodeKind::kFinal, 0.0f, std::nullopt),
       accepted(five)},
      {"NaN never fires", five, with(DecodeKind::kFinal, kNaN, kNaN), accepted(five)},
      {"12 units are never doubted", k12, with(DecodeKind::kFinal, 1.0f, 0.0f),
       accepted(k12)},
  });
}

TEST(FilterText, PromptEcho) {
  const std::vector<std::string> words = prompt_words("회의록, 예산안, 결산");
  run({{"three prompt terms", "회의록, 예산안, 결산", confident(), "PromptEcho"},
       {"case and punctuation do not matter", "회의록, 예산안!, 결산.", confident(),
        "PromptEcho"},
       {"two clauses", "회의록, 예산안", confident(), "accepted: 회의록, 예산안"},
       {"one clause is not a term", "회의록, 예산안, 일정", confident(),
        "accepted: 회의록, 예산안, 일정"}},
      words);
  run({{"empty prompt", "회의록, 예산안, 결산", confident(), "accepted: 회의록, 예산안, 결산"}},
      prompt_words(""));
  run({{"Latin terms", "Budget, MINUTES, Agenda", confident(), "PromptEcho"}},
      prompt_words("budget,Minutes\nagenda"));
  // A long prompt of one repeated word: real speech that uses the word
  // stands; only a text made of nothing but the word is an echo.
  const std::string spaced = repeat("회의 ", 60);
  // Without commas the spaced prompt is a single term of 60 joined words, while this one gives 60
  // equal terms. Neither may make a lone use of the word an echo.
  const std::string listed = repeat("회의, ", 60);
  for (const std::string& prompt : {spaced, listed, repeat("회의, 예산, ", 5000)}) {
    // The third prompt is 80,000 bytes (16 times 5000), so the trace shows just its start.
    SCOPED_TRACE(prompt.substr(0, 40));
    run({{"speech with the word", "내일 아침 아홉 시에 팀 회의를 시작합니다.", confident(),
          "accepted: 내일 아침 아홉 시에 팀 회의를 시작합니다."},
         {"clauses with the word", "회의, 회의 내용, 정리했습니다", confident(),
          "accepted: 회의, 회의 내용, 정리했습니다"}},
        prompt_words(prompt));
  }
  // An echo of a long prompt's terms is still one.
  run({{"three terms", "회의, 예산, 결산", confident(), "PromptEcho"}},
      prompt_words(repeat("회의, 예산, 결산, ", 60)));
}

// Word pairs overlap, so six equal words hold five pairs. Character pairs do not: they are read
// from even offsets, so 18 characters give nine pairs and 17 give eight. With "x" in front, nine
// copies of "아하" are read as "x아", eight times "하아" and a leftover, one pair short of a loop.
TEST(FilterText, RepetitionLoops) {
  run({
      {"six words, pair five times", "네 네 네 네 네 네", confident(), "RepetitionLoop"},
      {"five words", "네 네 네 네 네", confident(), "accepted: 네 네 네 네 네"},
      {"triple three times", "하나 둘 셋 하나 둘 셋 하나 둘 셋", confident(), "RepetitionLoop"},
      {"eight words", "하나 둘 셋 하나 둘 셋 하나 둘", confident(),
       "accepted: 하나 둘 셋 하나 둘 셋 하나 둘"},
      {"nine equal pairs", repeat("가", 18), confident(), "RepetitionLoop"},
      {"eight equal pairs", repeat("가", 16), confident(), accepted(repeat("가", 16))},
      {"incomplete last pair", repeat("가", 17), confident(), accepted(repeat("가", 17))},
      // Five words are too few for the word tests; the pairs skip the spaces.
      {"pairs counted without spaces", "가가가가 가가가가 가가가가 가가가가 가가", confident(),
       "RepetitionLoop"},
      {"pairs at odd offsets do not count", std::string("x").append(repeat("아하", 9)), confident(),
       accepted(std::string("x").append(repeat("아하", 9)))},
  });
}

// The caller gets the rewritten text, not its input: outer spaces trimmed, repeated clauses
// reduced to one and the brand spelling replaced.
TEST(FilterText, AcceptedTextIsCollapsedAndBrandNormalised) {
  run({
      {"brand", "토비가 회의 내용을 정리했습니다.", confident(),
       "accepted: TOVI가 회의 내용을 정리했습니다."},
      {"collapsed", "  네. 네. 네.  ", confident(), "accepted: 네."},
      {"latin brand", "Open tovi now", confident(), "accepted: Open TOVI now"},
  });
}

// What the real tiny and base models wrote on the quality sets' speech, with
// the voiced and total time of their utterances from the decoder's log.
// Speech they heard right passes even at the most doubt that a final may
// carry (the log keeps no confidence); the loops they fell into on the
// synthetic Korean voice are refused by the rate and loop checks alone.
TEST(FilterText, RealModelTexts) {
  // Both doubt figures sit at values a final still passes with. "Thank you." tests this, being 8
  // letters or 2.67 units; the 15-syllable Korean row is long enough to escape the doubt check
  // anyway.
  auto heard = [](uint32_t voiced_ms, uint32_t total_ms) {
    return FilterInput{.confidence = 0.35f, .no_speech_prob = 0.7f, .voiced_ms = voiced_ms,
                       .total_ms = total_ms, .kind = DecodeKind::kFinal};
  };
  // High confidence and a voiced ratio of 1 rule out the other checks, leaving rate and repetition
  // to refuse the text.
  auto looped = [](uint32_t voiced_ms, DecodeKind kind) {
    return FilterInput{.confidence = 0.9f, .no_speech_prob = 0.0f, .voiced_ms = voiced_ms,
                       .total_ms = voiced_ms, .kind = kind};
  };
  // The first loop is 73 syllables in 3.6 s, where about 35 are allowed. It is also a word loop,
  // so "TooFast" fixes the order: rate is checked before repetition. The pair loops have few
  // enough syllables for their 3 s to reach the repetition check.
  run({
      {"base, thanks", "Thank you for joining the call today.", heard(2100, 2800),
       accepted("Thank you for joining the call today.")},
      {"base, short thanks", "Thank you.", heard(600, 1300), accepted("Thank you.")},
      {"base, short English", "CU tomorrow.", heard(1000, 1700), accepted("CU tomorrow.")},
      {"base, short English 2", "call me later.", heard(900, 1600), accepted("call me later.")},
      {"base, misheard Korean", "다음 수고한 요인의 수고당을 가니까.", heard(2900, 3600),
       accepted("다음 수고한 요인의 수고당을 가니까.")},
      {"tiny, syllable loop", "뇌" + repeat(" 뇌", 72), looped(3600, DecodeKind::kFinal),
       "TooFast"},
      {"tiny, word loop", "토빛과" + repeat(" 뼈", 71), looped(3500, DecodeKind::kFinal),
       "TooFast"},
      {"tiny, stuck syllable", "하늘" + repeat("렘", 72), looped(3400, DecodeKind::kFinal),
       "TooFast"},
      {"base, interim loop", "그" + repeat(" 앤의", 31), looped(1300, DecodeKind::kInterim),
       "TooFast"},
      {"tiny, pair loop", "뇌 뇌 뇌 뇌 뇌 뇌 뇌 뇌 플랫스.", looped(3000, DecodeKind::kFinal),
       "RepetitionLoop"},
      {"tiny, pair loop 2", "털 및 및 및 및 및 및 및 및 및 및 오", looped(3000, DecodeKind::kFinal),
       "RepetitionLoop"},
  });
}

TEST(PromptWords, SplitsAtCommasAndLineFeeds) {
  // Order and duplicates are kept, while pieces with no letter or digit, such as the empty one and
  // the note, are dropped.
  EXPECT_EQ(prompt_words("Alpha, Beta\nGAMMA,, ♪ ,alpha"),
            (std::vector<std::string>{"alpha", "beta", "gamma", "alpha"}));
  // A semicolon does not separate terms; it is removed along with the space, which joins the words
  // into one term.
  EXPECT_EQ(prompt_words("회의록 작성; 예산안"), (std::vector<std::string>{"회의록작성예산안"}));
  EXPECT_TRUE(prompt_words("").empty());
}

// The tables above compare against these names, so renaming one breaks their rows too.
TEST(Rejection, DisplaysVariantName) {
  EXPECT_EQ(display(Rejection::kEmpty), "Empty");
  EXPECT_EQ(display(Rejection::kTooFast), "TooFast");
  EXPECT_EQ(display(Rejection::kLowVoicedRatio), "LowVoicedRatio");
  EXPECT_EQ(display(Rejection::kLowConfidence), "LowConfidence");
  EXPECT_EQ(display(Rejection::kPromptEcho), "PromptEcho");
  EXPECT_EQ(display(Rejection::kRepetitionLoop), "RepetitionLoop");
}

// A different utterance number, an empty text and no interim at all give the same empty result, so
// a caller cannot tell them apart.
TEST(PromoteInterim, OnlyTheSameUtterancesNonEmptyText) {
  EXPECT_EQ(promote_interim(LastInterim{3, "회의를 시작"}, 3), "회의를 시작");
  EXPECT_EQ(promote_interim(LastInterim{2, "회의를 시작"}, 3), "");
  EXPECT_EQ(promote_interim(LastInterim{3, ""}, 3), "");
  EXPECT_EQ(promote_interim(std::nullopt, 3), "");
}

}  // namespace
}  // namespace rev
