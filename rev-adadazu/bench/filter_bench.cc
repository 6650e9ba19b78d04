// Cost of the transcript checks and the fixed-word correction on Korean text
// of a given length in characters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter/acceptance.h"
#include "filter/fixed_words.h"
#include "filter/utf8.h"

namespace {

// Dictation sentences joined with spaces, cut to `chars` characters.
std::string sentences(size_t chars) {
  static const char* const kSentences[] = {
      "내일 아침 아홉 시에 팀 회의를 시작합니다.", "회의실 예약을 확인해 주세요.",
      "이번 주 금요일까지 보고서를 제출해야 합니다.", "헤바라기를 창가에 두었습니다.",
      "테스트 결과를 확인했습니다.", "버그가 세 개 발견되었습니다.",
      "토비가 회의 내용을 정리했습니다.", "수정 사항을 배포했습니다.",
      "화면 공유를 시작하겠습니다.", "도라치는 뿌리를 먹는 채소입니다.",
      "총 금액은 삼만 오천 원입니다.", "첫 번째 안건부터 시작합시다.",
      "신제품 출시는 다음 달입니다.", "홍보 일정을 조정해야 합니다.",
      "고객 문의가 많이 들어왔습니다.", "서비스 점검 안내를 보냈습니다.",
      "시스템이 정상으로 돌아왔습니다.", "백업을 완료했습니다.",
  };
  std::u32string out;
  // The index wraps round the table when the text outlasts it. One full pass gives 321 characters,
  // so the 300 asked for below end before a sentence repeats.
  for (size_t i = 0; out.size() < chars; ++i) {
    if (!out.empty()) out.push_back(U' ');
    out += rev::decode_utf8_lossy(kSentences[i % std::size(kSentences)]);
  }
  // The loop stops only at or past the length, so this only cuts. Cutting code points before
  // encoding keeps a multi-byte character from being split.
  out.resize(chars);
  return rev::encode_utf8(out);
}

// Distinct clauses of similar length, so that every clause is compared with
// every earlier one in full: the worst case of the repeat collapse.
std::string distinct_clauses(size_t chars) {
  static const char32_t kSyllables[] = U"가나다라마바사아자차카타파하회의록예산결정보고서토비해기";
  // Leaves out the literal's terminating zero, which would otherwise be drawn as a syllable.
  constexpr size_t kCount = std::size(kSyllables) - 1;
  // A fixed seed gives the same text in every run, so timings stay comparable.
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    // Takes 15 bits from the upper half, since the low bits of such a generator repeat after short
    // periods.
    return (state >> 16) & 0x7FFF;
  };
  std::u32string out;
  while (out.size() < chars) {
    // Five words of 2 to 4 syllables, each with a separator, plus the final space: 16 to 26
    // characters a clause.
    for (int word = 0; word < 5; ++word) {
      const int len = 2 + static_cast<int>(next() % 3);
      for (int k = 0; k < len; ++k) out.push_back(kSyllables[next() % kCount]);
      out.push_back(word == 4 ? U'.' : U' ');
    }
    out.push_back(U' ');
  }
  out.resize(chars);
  return rev::encode_utf8(out);
}

rev::FilterInput generous() {
  // One hour, all of it voiced: even 4800 characters come to only about 1.3 a second.
  return rev::FilterInput{.confidence = 0.9f, .no_speech_prob = 0.01f, .voiced_ms = 3'600'000,
                          .total_ms = 3'600'000, .kind = stt::DecodeKind::kFinal};
}

void run_filter(benchmark::State& state, const std::string& text) {
  const std::vector<std::string> words = rev::prompt_words("회의록, 예산안, 결산");
  const rev::FilterInput input = generous();
  for (auto _ : state) benchmark::DoNotOptimize(rev::filter_text(text, input, words));
  // One more call outside the timed loop, to show which outcome the timing belongs to.
  state.SetLabel(rev::filter_text(text, input, words) ? "accepted" : "refused");
}

void run_correct(benchmark::State& state, const std::string& text) {
  // The sentences hold near misses of some of these, such as 헤바라기 and 도라치.
  const std::vector<std::string> fixed = {"해바라기", "도라지", "회의록", "받아쓰기", "TOVI"};
  for (auto _ : state) benchmark::DoNotOptimize(rev::correct_fixed_words(text, fixed));
}

void BM_FilterTextSentences(benchmark::State& state) {
  run_filter(state, sentences(static_cast<size_t>(state.range(0))));
}
void BM_FilterTextDistinctClauses(benchmark::State& state) {
  run_filter(state, distinct_clauses(static_cast<size_t>(state.range(0))));
}
void BM_CorrectFixedWordsSentences(benchmark::State& state) {
  run_correct(state, sentences(static_cast<size_t>(state.range(0))));
}
void BM_CorrectFixedWordsDistinctClauses(benchmark::State& state) {
  run_correct(state, distinct_clauses(static_cast<size_t>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_FilterTextSentences)->Arg(300);
// Each length is four times the last, so work on pairs of clauses shows as roughly sixteenfold
// time.
BENCHMARK(BM_FilterTextDistinctClauses)->Arg(300)->Arg(1200)->Arg(4800);
BENCHMARK(BM_CorrectFixedWordsSentences)->Arg(300);
BENCHMARK(BM_CorrectFixedWordsDistinctClauses)->Arg(300)->Arg(1200)->Arg(4800);
