// Fuzzes the transcript text steps on arbitrary recogniser bytes, in the
// decoder's order: text_from_bytes, collapse_repeats, filter_text,
// correct_fixed_words, normalize_brand (the last two as text_to_send).
// Nothing crashes, every step gives well-formed UTF-8, and normalize_brand
// applied twice gives what it gave once. Fixed words, prompt and
// measurements come from the input too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "filter/acceptance.h"
#include "filter/brand.h"
#include "filter/fixed_words.h"
#include "filter/repeats.h"
#include "filter/sent_text.h"
#include "filter/text.h"
#include "filter/utf8.h"
#include "support/fuzz_check.h"

namespace {

constexpr size_t kMaxFixedWords = 3;

// Whether correct_fixed_words may use the word: at least two characters,
// Hangul syllables only.
bool eligible(const std::string& word) {
  if (!fuzz::is_utf8(word)) return false;
  const std::u32string chars = rev::decode_utf8_lossy(word);
  if (chars.size() < 2) return false;
  for (char32_t c : chars) {
    if (c < 0xAC00 || c > 0xD7A3) return false;
  }
  return true;
}

// The two rewriting steps the decoder applies to an accepted text.
void check_rewrites(const std::string& text, const std::vector<std::string>& fixed_words) {
  const std::string corrected = rev::correct_fixed_words(text, fixed_words);
  FUZZ_CHECK(fuzz::is_utf8(corrected));
  bool any_eligible = false;
  for (const std::string& w : fixed_words) any_eligible = any_eligible || eligible(w);
  if (!any_eligible) FUZZ_CHECK(corrected == text);

  const std::string branded = rev::normalize_brand(corrected);
  FUZZ_CHECK(fuzz::is_utf8(branded));
  FUZZ_CHECK(rev::normalize_brand(branded) == branded);
}

float any_float(FuzzedDataProvider& in) {
  // Mostly in [0, 1], sometimes any bit pattern (NaN included).
  if (in.ConsumeBool()) return in.ConsumeProbability<float>();
  const uint32_t bits = in.ConsumeIntegral<uint32_t>();
  float value;
  static_assert(sizeof value == sizeof bits);
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  rev::FilterInput input;
  if (in.ConsumeBool()) input.confidence = any_float(in);
  input.no_speech_prob = any_float(in);
  input.voiced_ms = in.ConsumeIntegral<uint32_t>();
  input.total_ms = in.ConsumeIntegral<uint32_t>();
  input.kind = in.ConsumeBool() ? stt::DecodeKind::kFinal : stt::DecodeKind::kInterim;
  const std::string prompt = in.ConsumeRandomLengthString(64);
  std::vector<std::string> fixed_words(in.ConsumeIntegralInRange<size_t>(0, kMaxFixedWords));
  for (std::string& w : fixed_words) w = in.ConsumeRandomLengthString(32);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const std::string text = rev::text_from_bytes(bytes);
  FUZZ_CHECK(fuzz::is_utf8(text));
  FUZZ_CHECK(text.find("\xEF\xBF\xBD") == std::string::npos);
  const std::u32string chars = rev::decode_utf8_lossy(text);
  FUZZ_CHECK(chars.empty() || (!rev::is_white_space(chars.front()) && !rev::is_white_space(chars.back())));
  FUZZ_CHECK(rev::text_from_bytes(text) == text);

  const std::string collapsed = rev::collapse_repeats(text);
  FUZZ_CHECK(fuzz::is_utf8(collapsed));
  check_rewrites(collapsed, fixed_words);

  const std::vector<std::string> words = rev::prompt_words(prompt);
  for (const std::string& w : words) FUZZ_CHECK(!w.empty() && fuzz::is_utf8(w));
  const auto accepted = rev::filter_text(text, input, words);
  if (accepted) {
    FUZZ_CHECK(fuzz::is_utf8(*accepted));
    FUZZ_CHECK(rev::normalize_brand(*accepted) == *accepted);
    check_rewrites(*accepted, fixed_words);
    // The decoder's one call for both rewrites gives the same text.
    FUZZ_CHECK(rev::text_to_send(*accepted, fixed_words) ==
               rev::normalize_brand(rev::correct_fixed_words(*accepted, fixed_words)));
  }
  return 0;
}
