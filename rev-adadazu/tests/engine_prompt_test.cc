// A prompt prepared once: the tokens the model takes of it, from its end,
// the same as the library keeps of the whole text, without tokenising a
// long one whole and without a library error line; runs it repeats four
// times or more in a row kept once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <whisper.h>

#include "engine/library_params.h"
#include "engine/prompt_repeats.h"
#include "engine/prompt_tokens.h"
#include "support/engine_test_support.h"
#include "params/decode_plan.h"

namespace rev {
namespace {

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Words of a meeting's notes, none alike for long.
std::string notes(size_t bytes) {
  static const char* const kWords[] = {"회의록", "예산안", "Budget", "결산", "minutes", "일정",
                                       "참석자", "agenda", "보고서", "Friday", "내일", "3"};
  std::string out;
  for (uint32_t i = 0; out.size() < bytes; ++i) {
    out += kWords[(i * 7 + i / 5) % std::size(kWords)];
    out += i % 9 == 8 ? ", " : " ";
  }
  return out;
}

// One token a word (white space separates them), numbered by their first
// byte and length; it notes the longest text it was given and whether each
// began at a character's start.
struct WordTokenizer {
  size_t longest = 0;
  bool split_characters = false;

  std::vector<int32_t> operator()(std::string_view text) {
    longest = std::max(longest, text.size());
    if (!text.empty() && (static_cast<unsigned char>(text[0]) & 0xC0) == 0x80) split_characters = true;
    std::vector<int32_t> tokens;
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') ++i;
      const size_t start = i;
      while (i < text.size() && text[i] != ' ') ++i;
      if (i > start) {
        tokens.push_back(static_cast<unsigned char>(text[start]) * 1000 + static_cast<int32_t>(i - start));
      }
    }
    return tokens;
  }
};

TEST(RecentTokens, KeepTheEndOfTheWholeTextsTokens) {
  const struct {
    const char* name;
    std::string text;
    size_t keep;
    bool cut;
  } cases[] = {
      {"empty", "", 10, false},
      {"shorter", "a bb ccc", 10, false},
      {"exactly keep", "a bb ccc dddd", 4, false},
      {"one more", "a bb ccc dddd", 3, true},
      {"100 kB of notes", notes(100000), 223, true},
      {"a tail that starts in a word", repeat("abcdefghij ", 10000), 223, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WordTokenizer whole_text;
    std::vector<int32_t> all = whole_text(c.text);
    if (all.size() > c.keep) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(c.keep));
    auto tokenizer = std::make_shared<WordTokenizer>();
    bool cut = !c.cut;
    const std::vector<int32_t> kept =
        recent_tokens(c.text, c.keep, [tokenizer](std::string_view t) { return (*tokenizer)(t); }, cut);
    EXPECT_EQ(kept, all);
    EXPECT_EQ(cut, c.cut);
    // Only as much of the end as the tokens need.
    EXPECT_LE(tokenizer->longest, 16 * 1024u);
  }
}

TEST(RecentTokens, ATextWithoutWhiteSpaceIsCutBetweenCharacters) {
  // One token a character here, as a tokeniser gives text without spaces.
  const std::string text = repeat("회의록", 20000);
  WordTokenizer seen;
  const auto per_character = [&seen](std::string_view t) {
    seen(t);
    std::vector<int32_t> tokens;
    for (size_t i = 0; i < t.size(); ++i) {
      if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) tokens.push_back(static_cast<unsigned char>(t[i]));
    }
    return tokens;
  };
  bool cut = false;
  const std::vector<int32_t> kept = recent_tokens(text, 100, per_character, cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(kept.size(), 100u);
  EXPECT_FALSE(seen.split_characters);
  EXPECT_LE(seen.longest, 8 * 1024u);
}

// The model's own tokeniser, on a context of the test's.
class ModelVocabulary {
 public:
  ModelVocabulary()
      : ctx_(whisper_init_from_file_with_params(testing::model_path().c_str(), context_params_for(false))) {}
  ~ModelVocabulary() { whisper_free(ctx_); }

  std::vector<int32_t> tokenize(const std::string& text) const {
    std::vector<whisper_token> tokens(text.size() + 1);
    const int n = whisper_tokenize(ctx_, text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
    tokens.resize(static_cast<size_t>(std::max(n, 0)));
    return tokens;
  }
  int n_text_ctx() const { return whisper_n_text_ctx(ctx_); }
  bool loaded() const { return ctx_ != nullptr; }

 private:
  whisper_context* ctx_;
};

TEST(EnginePrompt, IsTheEndOfTheLibrarysTokensUpToHalfTheTextContext) {
  testing::quiet_library_logs();
  const ModelVocabulary vocabulary;
  ASSERT_TRUE(vocabulary.loaded());
  // What the library itself puts before a decode of a longer prompt.
  const size_t keep = static_cast<size_t>(vocabulary.n_text_ctx() / 2 - 1);
  const struct {
    const char* name;
    std::string text;
    bool cut;
  } cases[] = {
      {"short", "회의록, 예산안, 결산", false},
      {"420 bytes of one word", repeat("회의 ", 60), false},
      {"20 kB of notes", notes(20000), true},
      {"a spaced word many times", repeat("회의 ", 3000), true},
      {"text without spaces", repeat("会議の議事録を作成します。", 40), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> all = vocabulary.tokenize(c.text);
    if (all.size() > keep) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(keep));
    testing::LogCapture log;
    const PromptTokens prepared = testing::shared_models().engine.prepare_prompt(c.text);
    EXPECT_EQ(prepared.tokens, all);
    EXPECT_EQ(prepared.cut, c.cut);
    EXPECT_EQ(prepared.text_bytes, c.text.size());
    EXPECT_EQ(log.text(), "");
  }
  // 100 kB without a space, which the library's tokeniser cannot take whole
  // (its word pattern recurses once a byte and overflows the stack).
  const PromptTokens run = testing::shared_models().engine.prepare_prompt(repeat("가", 33400));
  EXPECT_TRUE(run.cut);
  EXPECT_EQ(run.tokens.size(), keep);
  // A NUL ends the prompt, as it ends any text handed to the library.
  EXPECT_TRUE(testing::shared_models().engine.prepare_prompt(std::string("\0회의", 7)).tokens.empty());
}

// A 100 kB prompt decodes as its kept tokens do, without the library's
// "too many resulting tokens" on every run.
TEST(EnginePrompt, ALongPromptDecodesAsTheTokensItKeeps) {
  Engine& engine = testing::shared_models().engine;
  const std::vector<float> samples = testing::read_wav(testing::data_path("ko_meeting.wav"));
  const stt::DecodeStep step = stt::decode_plan(stt::SttMode::kFast, stt::DecodeKind::kFinal).front();
  const std::string prompt = notes(100000);
  const PromptTokens prepared = engine.prepare_prompt(prompt);
  ASSERT_TRUE(prepared.cut);

  testing::LogCapture log;
  const auto long_prompt = engine.decode(samples, "ko", prepared, step);
  ASSERT_TRUE(long_prompt) << display(long_prompt.error());
  EXPECT_EQ(log.text().find("too many"), std::string::npos) << log.text();
  // The same tokens as the tail of the text, tokenised whole by the library.
  const size_t tail_start = prompt.rfind(' ', prompt.size() - 4000);
  const auto tail = engine.decode(samples, "ko", std::string_view(prompt).substr(tail_start), step);
  ASSERT_TRUE(tail) << display(tail.error());
  EXPECT_EQ(long_prompt->text, tail->text);
}

// Runs repeated four times or more in a row are kept once; anything else
// stays as it is.
TEST(PromptRepeats, ARunRepeatedManyTimesIsKeptOnce) {
  using Tokens = std::vector<int32_t>;
  const auto times = [](const Tokens& run, size_t n) {
    Tokens out;
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), run.begin(), run.end());
    return out;
  };
  const auto join = [](std::initializer_list<Tokens> parts) {
    Tokens out;
    for (const Tokens& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const Tokens phrase{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};  // 16 tokens
  const struct {
    const char* name;
    Tokens tokens;
    Tokens expected;
  } cases[] = {
      {"empty", {}, {}},
      {"no repeats", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {"three copies stay", times({7}, 3), times({7}, 3)},
      {"three copies of a pair stay", join({{1}, times({7, 8}, 3), {2}}), join({{1}, times({7, 8}, 3), {2}})},
      {"four copies", join({{1}, times({7}, 4), {2}}), {1, 7, 2}},
      {"one token 200 times", times({7}, 200), {7}},
      {"a word of three tokens, then the rest", join({{1, 2}, times({7, 8, 9}, 60), {3}}), {1, 2, 7, 8, 9, 3}},
      {"a partial copy after the run stays", join({times({7, 8}, 10), {7}}), {7, 8, 7}},
      {"a 16-token phrase", times(phrase, 5), phrase},
      {"a 17-token phrase is not a run", times(join({phrase, {21}}), 5), times(join({phrase, {21}}), 5)},
      {"a run inside a longer one", times(join({times({7}, 5), {8}}), 10), {7, 8, 7, 8}},
      {"two runs", join({times({7}, 9), {1}, times({8, 9}, 9)}), {7, 1, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tokens tokens = c.tokens;
    const size_t dropped = drop_repeated_runs(tokens);
    EXPECT_EQ(tokens, c.expected);
    EXPECT_EQ(dropped, c.tokens.size() - c.expected.size());
  }
}

TEST(PromptRepeats, AWordRepeatedManyTimesIsKeptOnce) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
    size_t dropped;
  } cases[] = {
      {"empty", "", "", 0},
      {"three copies stay", "bye bye bye now", "bye bye bye now", 0},
      {"from the start", repeat("meeting ", 190), "meeting ", 189},
      {"inside, across white space", "notes: 회의\n회의  회의 회의 결산", "notes: 회의 결산", 3},
      {"a comma makes another word", "회의 회의 회의 회의, 결산", "회의 회의 회의 회의, 결산", 0},
      {"exactly four", "a x x x x b", "a x b", 3},
      {"the white space after the last copy stays", "a\tx x x x\n\nb", "a\tx\n\nb", 3},
      {"two words, each repeated", "x x x x y y y y y", "x y", 7},
      {"a phrase is left to the tokens", repeat("thank you ", 10), repeat("thank you ", 10), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    EXPECT_EQ(drop_repeated_words(text), c.dropped);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(LibraryParams, PromptTokensReplaceThePromptText) {
  const stt::DecodeStep step = stt::decode_plan(stt::SttMode::kFast, stt::DecodeKind::kFinal).front();
  whisper_full_params p = full_params_for(step, 1, false, 16000, "ko", "회의");
  const std::vector<int32_t> tokens{50, 60, 70};
  set_prompt_tokens(p, tokens);
  EXPECT_EQ(p.initial_prompt, nullptr);
  EXPECT_EQ(p.prompt_tokens, tokens.data());
  EXPECT_EQ(p.prompt_n_tokens, 3);
  set_prompt_tokens(p, {});
  EXPECT_EQ(p.prompt_tokens, nullptr);
  EXPECT_EQ(p.prompt_n_tokens, 0);
}

}  // namespace
}  // namespace rev
