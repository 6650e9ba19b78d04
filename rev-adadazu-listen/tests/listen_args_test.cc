/*
 * Feeds argument lists to parse_listen_args and checks what comes back: an options record, or an
 * error text for a list it refuses. Where the fields are read, ASSERT_TRUE comes first, so a
 * refusal prints its error and ends the test instead of reading a record that is not there.
 * Accepted lists are checked field by field, while refusals go through one table that pairs an
 * argument list with its exact message.
 */
#include "listen/args.h"

#include <gtest/gtest.h>

namespace listen {
namespace {

using Args = std::vector<std::string>;

TEST(ListenArgs, SessionOptionsGoIntoTheRecord) {
  const auto a = parse_listen_args({"--model", "m.bin", "--vad", "v.bin", "--device", "USB Mic",
                                    "--languages", " ko , en ,,", "--mode", "fast", "--fixed",
                                    "해바라기,TOVI", "--prompt", " 회의 ", "--threads", "6", "--gpu",
                                    "--stop-wait", "600"});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->model_path, "m.bin");
  EXPECT_EQ(a->vad_path, "v.bin");
  EXPECT_EQ(a->device, "USB Mic");
  // The list is split at commas, blanks around an entry are cut and empty entries dropped: " ko ,
  // en ,," gives ko and en.
  EXPECT_EQ(a->languages, (Args{"ko", "en"}));
  EXPECT_EQ(a->mode, stt::SttMode::kFast);
  EXPECT_EQ(a->fixed_words, (Args{"해바라기", "TOVI"}));
  // Unlike a language entry, the prompt keeps its outer blanks.
  EXPECT_EQ(a->prompt, " 회의 ");
  EXPECT_EQ(a->threads, 6);
  EXPECT_TRUE(a->use_gpu);
  EXPECT_EQ(a->stop_wait_s, 600);
  // The ends of the ranges.
  const auto ends = parse_listen_args({"--model", "m", "--threads", "4096", "--stop-wait", "86400"});
  ASSERT_TRUE(ends) << ends.error();
  EXPECT_EQ(ends->threads, 4096);
  // With the 86401 case in Errors this fixes the limit as inclusive: 86400 is taken, one second
  // more is refused.
  EXPECT_EQ(ends->stop_wait_s, 86400);
}

TEST(ListenArgs, Defaults) {
  const auto a = parse_listen_args({"--model", "m", "--vad", "v"});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->languages, (Args{"ko"}));
  EXPECT_EQ(a->mode, stt::SttMode::kAccurate);
  // 0 is no thread count of its own: it leaves the choice to rev-adadazu, as the --threads error
  // text says.
  EXPECT_EQ(a->threads, 0);
  EXPECT_EQ(a->stop_wait_s, 120);
  EXPECT_FALSE(a->device || a->replay_wav || a->events_path || a->verbose || a->use_gpu);
  // Without --vad the caller puts the installed model in.
  const auto without_vad = parse_listen_args({"--model", "m"});
  ASSERT_TRUE(without_vad) << without_vad.error();
  EXPECT_EQ(without_vad->vad_path, "");
  // The parser does not set this flag for a missing --vad; the omission shows as the empty path
  // alone.
  EXPECT_FALSE(without_vad->vad_default);
  // Listing devices needs no models.
  EXPECT_TRUE(parse_listen_args({"--devices"}));
}

TEST(ListenArgs, ModelOptions) {
  const auto named = parse_listen_args({"--model", "hf:openai/whisper-small", "--quantize", "q5_0", "--offline",
                                        "--fetch-only"});
  ASSERT_TRUE(named) << named.error();
  // The name stays as typed: parsing neither turns it into a file path nor cuts the hf: prefix.
  EXPECT_EQ(named->model_path, "hf:openai/whisper-small");
  EXPECT_EQ(named->quantize, "q5_0");
  EXPECT_TRUE(named->offline && named->fetch_only && !named->list_models);
  // Listing the cache needs no model.
  const auto listing = parse_listen_args({"--models"});
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->list_models);
  const auto plain = parse_listen_args({"--model", "small"});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->offline || plain->fetch_only);
  EXPECT_EQ(plain->quantize, "");
}

TEST(ListenArgs, Errors) {
  const struct {
    Args args;
    // Compared as a whole, so a reworded message or a moved limit must be changed here too.
    // Refused numbers are quoted as typed: 99999999999, too large for a 32-bit int, must come back
    // digit for digit, not wrapped or clamped.
    const char* error;
  } cases[] = {
      {{"--vad", "v"}, "--model is required"},
      {{"--model", "m", "--vad"}, "--vad needs a value"},
      {{"--model", "m", "--vad", "v", "--mode", "Fast"}, "unknown mode Fast"},
      {{"--model", "m", "--vad", "v", "--threads", "4x"},
       "--threads needs a whole number from 0 (rev-adadazu chooses) to 4096, not 4x"},
      {{"--model", "m", "--threads", "-1"},
       "--threads needs a whole number from 0 (rev-adadazu chooses) to 4096, not -1"},
      {{"--model", "m", "--threads", "99999999999"},
       "--threads needs a whole number from 0 (rev-adadazu chooses) to 4096, not 99999999999"},
      {{"--model=m"}, "unknown argument --model=m"},
      {{"--fetch-only"}, "--model is required"},
      {{"--model", "hf:a/b", "--quantize"}, "--quantize needs a value"},
      {{"--model", "m", "--stop-wait"}, "--stop-wait needs a value"},
      {{"--model", "m", "--stop-wait", "0"}, "--stop-wait needs a whole number of seconds from 1 to 86400, not 0"},
      {{"--model", "m", "--stop-wait", "-5"}, "--stop-wait needs a whole number of seconds from 1 to 86400, not -5"},
      {{"--model", "m", "--stop-wait", "1.5"}, "--stop-wait needs a whole number of seconds from 1 to 86400, not 1.5"},
      {{"--model", "m", "--stop-wait", "86401"},
       "--stop-wait needs a whole number of seconds from 1 to 86400, not 86401"},
      {{"--model", "m", "--stop-wait", "99999999999"},
       "--stop-wait needs a whole number of seconds from 1 to 86400, not 99999999999"},
      // Values that go into the start command must be UTF-8 text.
      {{"--model", "m", "--prompt", "\xED\xA0\x80"}, "--prompt is not valid UTF-8 text"},
      {{"--model", "m", "--languages", "ko,\xC0\xAF"}, "--languages is not valid UTF-8 text"},
      {{"--model", "m", "--fixed", "\xF4\x90\x80\x80"}, "--fixed is not valid UTF-8 text"},
      {{"--model", "m\xFF"},
       "--model path is not valid UTF-8, and rev-adadazu takes paths as UTF-8 text; make a link "
       "with a UTF-8 name to the file (ln -s) and give that"},
  };
  for (const auto& c : cases) {
    const auto a = parse_listen_args(c.args);
    // ASSERT ends the whole test at the first list that parses by mistake, because a result
    // without an error has no text to compare. A wrong message below only fails its own case, and
    // the loop goes on.
    ASSERT_FALSE(a) << c.error;
    EXPECT_EQ(a.error(), c.error);
  }
}

}  // namespace
}  // namespace listen
