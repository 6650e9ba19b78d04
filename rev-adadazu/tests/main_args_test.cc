/*
 * Checks how parse_args turns a list of command line words into either a ParsedArgs or one error
 * text. Each test passes a complete argument list and looks at the result: the wav run, which is
 * set only when --wav is given, and the flags for version, probe and devices. Words are read from
 * left to right, and an option takes the next word as its value. What a wav run still lacks is
 * reported only when the words themselves were fine.
 */
#include "main/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rev {
namespace {

// Takes the vector by value so that tests can pass a braced list directly.
std::expected<ParsedArgs, std::string> parse(std::vector<std::string> args) {
  return parse_args(args);
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string error;
};

TEST(ParseArgsTest, Errors) {
  // The texts are compared in full, so an empty mode leaves a trailing space in its message. With
  // only --wav given, both the model and the vad path are missing, and the model is the one named.
  const ErrorCase cases[] = {
      {{"--mode=fast"}, "unknown argument --mode=fast"},
      {{"-v"}, "unknown argument -v"},
      {{"--VERSION"}, "unknown argument --VERSION"},
      {{"wav"}, "unknown argument wav"},
      {{"--model"}, "--model needs a value"},
      {{"--wav", "a.wav", "--vad"}, "--vad needs a value"},
      {{"--languages"}, "--languages needs a value"},
      {{"--mode", "Fast"}, "unknown mode Fast"},
      {{"--mode", ""}, "unknown mode "},
      {{"--wav", "a.wav", "--vad", "v.bin"}, "--wav needs --model"},
      {{"--wav", "a.wav"}, "--wav needs --model"},
      {{"--wav", "a.wav", "--model", "m.bin"}, "--wav needs --vad"},
      // Parse checks come before the flags.
      {{"--version", "--wav", "a.wav"}, "--wav needs --model"},
      {{"--probe", "--bogus"}, "unknown argument --bogus"},
      // Without --wav an invalid mode still fails.
      {{"--model", "m.bin", "--mode", "slow"}, "unknown mode slow"},
      // The first bad argument wins.
      {{"--x", "--mode", "Fast"}, "unknown argument --x"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parse(c.args);
    // Has to stop the test on failure, because error() may not be called on a result that holds a
    // value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ParseArgsTest, NoArgumentsMeansSidecar) {
  const auto parsed = parse({});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->wav);
  EXPECT_FALSE(parsed->version || parsed->probe || parsed->devices);
}

// The options come in an unusual order, with --prompt ahead of --wav, to show that position does
// not matter. List items are trimmed and empty ones dropped, while the prompt keeps its outer
// spaces.
TEST(ParseArgsTest, WavRunWithEverything) {
  const auto parsed =
      parse({"--prompt", "  회의록 ", "--wav", "a.wav", "--model", "m.bin", "--vad", "v.bin",
             "--mode", "fast", "--languages", " ko , en ,,", "--fixed", "토비, 해바라기 ,", "--gpu"});
  ASSERT_TRUE(parsed.has_value());
  ASSERT_TRUE(parsed->wav);
  const WavArgs& wav = *parsed->wav;
  EXPECT_EQ(wav.wav_path, "a.wav");
  EXPECT_EQ(wav.model_path, "m.bin");
  EXPECT_EQ(wav.vad_path, "v.bin");
  EXPECT_EQ(wav.mode, stt::SttMode::kFast);
  EXPECT_EQ(wav.languages, (std::vector<std::string>{"ko", "en"}));
  EXPECT_EQ(wav.fixed_words, (std::vector<std::string>{"토비", "해바라기"}));
  EXPECT_EQ(wav.prompt, "  회의록 ");  // verbatim
  EXPECT_TRUE(wav.use_gpu);
}

TEST(ParseArgsTest, WavRunDefaults) {
  const auto parsed = parse({"--wav", "a.wav", "--model", "m.bin", "--vad", "v.bin"});
  // Both levels are checked before the dereferences below: the parse must have succeeded and a wav
  // run must be present.
  ASSERT_TRUE(parsed.has_value() && parsed->wav);
  EXPECT_EQ(parsed->wav->languages, (std::vector<std::string>{"ko"}));
  EXPECT_EQ(parsed->wav->mode, stt::SttMode::kAccurate);
  EXPECT_TRUE(parsed->wav->prompt.empty());
  EXPECT_TRUE(parsed->wav->fixed_words.empty());
  EXPECT_FALSE(parsed->wav->use_gpu);
}

struct ListCase {
  std::string value;
  std::vector<std::string> items;
};

TEST(ParseArgsTest, CommaLists) {
  // An empty value gives an empty list, so passing --languages \"\" replaces the default of ko
  // instead of falling back to it. Trimming covers the ideographic and no-break spaces too, inner
  // spaces stay, and duplicates are kept in order.
  const ListCase cases[] = {
      {" ko , en ,,", {"ko", "en"}},
      {"", {}},
      {",,", {}},
      {"en,en,ko", {"en", "en", "ko"}},
      {"\u3000ja\u00a0,\tzh\n", {"ja", "zh"}},
      {"a b , c", {"a b", "c"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.value);
    // The same value goes to both options, which must split it by the same rules.
    const auto parsed =
        parse({"--wav", "a", "--model", "m", "--vad", "v", "--languages", c.value, "--fixed",
               c.value});
    ASSERT_TRUE(parsed.has_value() && parsed->wav);
    EXPECT_EQ(parsed->wav->languages, c.items);
    EXPECT_EQ(parsed->wav->fixed_words, c.items);
  }
}

// A repeated list option starts afresh: ko,en followed by ja leaves only ja, not three languages.
TEST(ParseArgsTest, LaterOptionsReplaceEarlierOnes) {
  const auto parsed =
      parse({"--wav", "a", "--model", "m1", "--vad", "v", "--model", "m2", "--languages", "ko,en",
             "--languages", "ja", "--mode", "fast", "--mode", "accurate", "--wav", "b"});
  ASSERT_TRUE(parsed.has_value() && parsed->wav);
  EXPECT_EQ(parsed->wav->wav_path, "b");
  EXPECT_EQ(parsed->wav->model_path, "m2");
  EXPECT_EQ(parsed->wav->languages, (std::vector<std::string>{"ja"}));
  EXPECT_EQ(parsed->wav->mode, stt::SttMode::kAccurate);
}

// Here --model takes the word --vad as its value, then the second --vad takes --version. Nothing
// is left over to be read as a flag, so version stays false.
TEST(ParseArgsTest, ValuesAreTakenWhateverTheyLookLike) {
  const auto parsed = parse({"--wav", "a", "--model", "--vad", "--vad", "--version"});
  ASSERT_TRUE(parsed.has_value() && parsed->wav);
  EXPECT_EQ(parsed->wav->model_path, "--vad");
  EXPECT_EQ(parsed->wav->vad_path, "--version");
  EXPECT_FALSE(parsed->version);
}

// Flags can be combined, and a repeated --version is accepted.
TEST(ParseArgsTest, FlagsAndIgnoredSidecarOptions) {
  const auto parsed = parse({"--model", "m.bin", "--mode", "fast", "--devices", "--version",
                             "--probe", "--version"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->wav);  // the model path is dropped without --wav
  EXPECT_TRUE(parsed->version);
  EXPECT_TRUE(parsed->probe);
  EXPECT_TRUE(parsed->devices);
}

}  // namespace
}  // namespace rev
