// The converter on the real openai/whisper-tiny and -base checkpoints: the
// converted files hold the checkpoint's tensors, and the built program
// loads them and transcribes the English fixtures. Skipped when the
// checkpoints have not been fetched (scripts/fetch-models keeps them in
// the model cache beside their conversions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <ggml.h>
#include <nlohmann/json.hpp>

#include "models/convert.h"
#include "support/checkpoint_fixture.h"
#include "support/final_texts.h"
#include "support/process_runner.h"
#include "support/word_edits.h"

namespace rev::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::GgmlFile;
using testing::TempDir;

// Compares converted models with their source in three ways: by tensor content, by what the built
// program hears, and by the bytes of another quantiser. Each test first finds the checkpoint
// folder or skips, then converts into its own temporary directory, so the tests need no order
// among themselves. The tensor test reads the source through a small safetensors reader of its
// own, so the converter's reading is not used to check itself. The transcription test runs the
// program as a child process and counts word edits summed over two clips.
const std::string kData = REV_TEST_DATA_DIR;

// The environment variable overrides the compiled-in folder. Set but empty counts as unset; the
// null test must come first because the second test dereferences the pointer.
fs::path checkpoint_cache() {
  const char* env = std::getenv("REV_CHECKPOINT_CACHE");
  return env != nullptr && *env != '\0' ? fs::path(env) : fs::path(REV_CHECKPOINT_CACHE);
}

// The checkpoint's folder, or empty (after a skip message) when it is not
// there.
fs::path checkpoint_or_skip_message(const std::string& repo, std::string& skip) {
  // The first file not found decides the message. On success `skip` is left untouched, so callers
  // must test the returned path, not the message.
  const fs::path dir = checkpoint_cache() / repo;
  for (const char* file : {"config.json", "vocab.json", "model.safetensors"}) {
    if (!fs::exists(dir / file)) {
      skip = "no " + repo + " checkpoint in " + dir.string() + ": scripts/fetch-models fetches it";
      return {};
    }
  }
  return dir;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test body
// itself. It declares `var` in the caller's scope, and pasting `var` into the message's name lets
// one test use it for several checkpoints.
#define CHECKPOINT_OR_SKIP(var, repo)                    \
  std::string skip_##var;                                \
  const fs::path var = checkpoint_or_skip_message(repo, skip_##var); \
  if (var.empty()) GTEST_SKIP() << skip_##var

// A tensor of the checkpoint read straight from its safetensors header
// (the real checkpoints are F32).
struct CheckpointTensor {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// The file is an 8-byte header length, that many bytes of JSON, then the tensor data.
// `data_offsets` count from the end of the JSON, hence the seek to 8 + length + begin. An F32
// value takes 4 bytes, so offsets 0 to 1536 would give 384 values. A name not in the header makes
// `at` throw, which fails the test.
CheckpointTensor checkpoint_tensor(const fs::path& file, const std::string& name) {
  std::ifstream in(file, std::ios::binary);
  uint64_t length = 0;
  in.read(reinterpret_cast<char*>(&length), 8);
  std::string text(length, '\0');
  in.read(text.data(), static_cast<std::streamsize>(length));
  const json entry = json::parse(text).at(name);
  EXPECT_EQ(entry.at("dtype"), "F32");
  CheckpointTensor t{entry.at("shape").get<std::vector<int64_t>>(), {}};
  const uint64_t begin = entry.at("data_offsets")[0], end = entry.at("data_offsets")[1];
  t.values.resize((end - begin) / 4);
  in.seekg(static_cast<std::streamoff>(8 + length + begin));
  in.read(reinterpret_cast<char*>(t.values.data()), static_cast<std::streamsize>(end - begin));
  return t;
}

struct Checkpoint {
  const char* name;
  const char* repo;
  // Compared whole and in order. Index 4 is also read as the layer count, and index 8 holds the
  // same number in both checkpoints.
  std::vector<int32_t> hparams;  // as the converted header holds them, f16
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `Checkpoint`; failures then show the short name.
void PrintTo(const Checkpoint& c, std::ostream* os) { *os << c.name; }

const Checkpoint kTiny{"tiny", "openai/whisper-tiny", {51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1}};
const Checkpoint kBase{"base", "openai/whisper-base", {51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1}};

class RealCheckpoint : public ::testing::TestWithParam<Checkpoint> {};

TEST_P(RealCheckpoint, ConvertedFileHoldsTheCheckpointsTensors) {
  const Checkpoint& c = GetParam();
  CHECKPOINT_OR_SKIP(dir, c.repo);
  TempDir tmp;
  const auto done = convert_checkpoint(dir, tmp.path() / "model.bin", {});
  ASSERT_TRUE(done) << done.error();
  const GgmlFile f = GgmlFile::read(tmp.path() / "model.bin");
  EXPECT_EQ(f.hparams, c.hparams);
  const int layers = c.hparams[4];
  // Seven tensors plus 15 per layer for the encoder, four plus 24 per layer for the decoder. Tiny
  // has 4 layers, giving 11 + 39 * 4 = 167; base has 6, giving 245. One count serves both halves,
  // so a model with unequal depths would need two.
  EXPECT_EQ(f.tensors.size(), static_cast<size_t>(7 + 15 * layers + 4 + 24 * layers));

  // vocab.json's 50258 tokens; whisper.cpp adds the 1607 special ones.
  ASSERT_EQ(f.tokens.size(), 50258u);
  EXPECT_EQ(f.tokens[0], "!");
  EXPECT_EQ(f.tokens[220], " ");
  EXPECT_EQ(f.tokens[50256], "");
  EXPECT_EQ(f.tokens[50257], "<|endoftext|>");

  struct Spot {
    std::string converted;
    std::string source;
    ggml_type type;
  };
  // The last block is checked as well as block 0, so that a wrong layer number in the name mapping
  // shows up: "3" for tiny, "5" for base.
  const std::string last = std::to_string(layers - 1);
  const Spot spots[] = {
      {"encoder.conv1.weight", "model.encoder.conv1.weight", GGML_TYPE_F16},
      {"encoder.conv2.bias", "model.encoder.conv2.bias", GGML_TYPE_F32},
      {"encoder.positional_embedding", "model.encoder.embed_positions.weight", GGML_TYPE_F32},
      {"encoder.blocks.0.mlp.0.weight", "model.encoder.layers.0.fc1.weight", GGML_TYPE_F16},
      {"encoder.blocks." + last + ".attn.key.weight", "model.encoder.layers." + last + ".self_attn.k_proj.weight",
       GGML_TYPE_F16},
      {"decoder.token_embedding.weight", "model.decoder.embed_tokens.weight", GGML_TYPE_F16},
      {"decoder.blocks." + last + ".cross_attn.key.weight",
       "model.decoder.layers." + last + ".encoder_attn.k_proj.weight", GGML_TYPE_F16},
      {"decoder.blocks.0.cross_attn_ln.bias", "model.decoder.layers.0.encoder_attn_layer_norm.bias", GGML_TYPE_F32},
      {"decoder.ln.weight", "model.decoder.layer_norm.weight", GGML_TYPE_F32},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.converted);
    // Stops here when the name is absent, before `at` would throw without saying which tensor was
    // wanted.
    ASSERT_TRUE(f.tensors.contains(s.converted));
    const GgmlFile::Tensor& t = f.tensors.at(s.converted);
    const CheckpointTensor source = checkpoint_tensor(dir / "model.safetensors", s.source);
    EXPECT_EQ(t.type, s.type);
    // Dimensions innermost first; a conv bias [n] becomes [1, n].
    std::vector<int32_t> reversed(source.shape.rbegin(), source.shape.rend());
    // For tiny, the token embedding's [51865, 384] becomes [384, 51865], and the conv bias [384]
    // becomes [1, 384].
    if (s.converted.ends_with("conv2.bias")) reversed.insert(reversed.begin(), 1);
    EXPECT_EQ(t.ne, reversed);
    std::vector<float> expected = source.values;
    if (s.type == GGML_TYPE_F16) {
      // The converted values have been through half precision, so the source takes the same round
      // trip and can then be compared exactly. For example, 0.1 comes back as 0.0999755859375.
      for (float& v : expected) v = ggml_fp16_to_fp32(ggml_fp32_to_fp16(v));
    }
    EXPECT_EQ(t.values(), expected);
  }
}

// The returned name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Models, RealCheckpoint, ::testing::Values(kTiny, kBase),
                         [](const auto& info) { return std::string(info.param.name); });

// Words for comparison: lower case, punctuation dropped, small numbers
// spelled out ("9" and "nine" are the same word).
std::vector<std::string> words(const std::string& text) {
  static const std::map<std::string, std::string> kNumbers = {
      {"1", "one"}, {"2", "two"}, {"3", "three"}, {"4", "four"}, {"5", "five"},
      {"6", "six"}, {"7", "seven"}, {"8", "eight"}, {"9", "nine"}, {"10", "ten"}};
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    std::string clean;
    for (char ch : word) {
      // The casts keep bytes above 127 from reaching `isalnum` as negative values, which is
      // undefined. Apostrophes stay, so "don't" is one word; "9." becomes "9" and then "nine".
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '\'') clean += static_cast<char>(std::tolower(ch));
    }
    // A token of punctuation alone, such as a dash, would otherwise count as a word and add an
    // edit.
    if (clean.empty()) continue;
    const auto number = kNumbers.find(clean);
    out.push_back(number != kNumbers.end() ? number->second : clean);
  }
  return out;
}

// The final transcripts of one --wav run of the built program.
std::string transcribe(const fs::path& model, const std::string& wav) {
  // The variable is removed from the child's environment so that a developer's own setting does
  // not reach the run.
  const auto run = rev::testing::run_process(
      {.program = REV_BINARY,
       .args = {"--wav", kData + "/" + wav, "--model", model.string(), "--vad",
                kData + "/silero-vad-v6.2.0.ggml.bin", "--languages", "en"},
       .unset_env = {"TOVI_STT_DUMP"}},
      {}, rev::testing::Ms(300000));
  if (!run) {
    // ASSERT macros need a void function, so the failure is recorded here and empty text returned;
    // the caller goes on to the next clip.
    ADD_FAILURE() << run.error();
    return {};
  }
  EXPECT_EQ(run->status.code, 0) << run->err;
  return rev::testing::final_texts(run->out);
}

struct Transcription {
  const char* name;
  Checkpoint checkpoint;
  const char* quantize;
  // One budget for both clips together, so a single clip may use all of it.
  size_t max_word_errors;  // over the 15 words of the English fixtures
};

void PrintTo(const Transcription& t, std::ostream* os) { *os << t.name; }

class RealCheckpointTranscription : public ::testing::TestWithParam<Transcription> {};

// Measured (espeak voices, greedy decoding): tiny makes 3 errors in f16 and
// q8_0 ("a report I Friday", "at night"), base 1 ("a report").
TEST_P(RealCheckpointTranscription, ConvertedModelTranscribesTheEnglishFixtures) {
  const Transcription& t = GetParam();
  CHECKPOINT_OR_SKIP(dir, t.checkpoint.repo);
  TempDir tmp;
  const fs::path model = tmp.path() / "model.bin";
  const auto done = convert_checkpoint(dir, model, {.quantize = t.quantize});
  ASSERT_TRUE(done) << done.error();

  std::ifstream fixtures_file(kData + "/fixtures.json");
  const json fixtures = json::parse(fixtures_file);
  size_t errors = 0, total = 0;
  for (const char* wav : {"en_report.wav", "en_meeting.wav"}) {
    const auto fixture = std::find_if(fixtures.begin(), fixtures.end(), [&](const json& f) { return f["file"] == wav; });
    ASSERT_NE(fixture, fixtures.end()) << wav;
    const std::vector<std::string> expected = words((*fixture)["expected_segments"][0].get<std::string>());
    const std::string heard = transcribe(model, wav);
    const size_t e = rev::testing::word_edits(expected, words(heard));
    std::cout << "  " << t.name << " " << wav << ": \"" << heard << "\" (" << e << " word errors)\n";
    errors += e;
    total += expected.size();
  }
  // Fixes the size of the reference, 7 + 8 words, because the error bounds are absolute counts and
  // would mean something else if the fixtures changed length.
  EXPECT_EQ(total, 15u);
  EXPECT_LE(errors, t.max_word_errors);
}

INSTANTIATE_TEST_SUITE_P(Models, RealCheckpointTranscription,
                         ::testing::Values(Transcription{"tiny_f16", kTiny, "", 4},
                                           Transcription{"tiny_q8_0", kTiny, "q8_0", 4},
                                           Transcription{"base_f16", kBase, "", 2},
                                           Transcription{"base_q5_0", kBase, "q5_0", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// whisper.cpp's own quantiser, run on the converter's f16 file, writes the
// same bytes as the converter quantising the checkpoint.
TEST(RealCheckpointQuantisation, MatchesWhisperCppsQuantiserByteForByte) {
#ifndef REV_WHISPER_QUANTIZE
  GTEST_SKIP() << "whisper.cpp's quantize tool is not built here (configure with -DREV_PEER_TOOLS=ON)";
#else
  CHECKPOINT_OR_SKIP(dir, kTiny.repo);
  TempDir tmp;
  // The peer tool starts from weights already rounded to half precision, while the converter
  // starts from the checkpoint. Equal bytes therefore also require both routes to quantise the
  // same numbers.
  const fs::path f16 = tmp.path() / "f16.bin";
  const auto done = convert_checkpoint(dir, f16, {});
  ASSERT_TRUE(done) << done.error();
  for (const char* type : {"q5_0", "q8_0"}) {
    SCOPED_TRACE(type);
    const fs::path ours = tmp.path() / (std::string(type) + ".bin");
    const fs::path theirs = tmp.path() / (std::string(type) + "-reference.bin");
    const auto quantised = convert_checkpoint(dir, ours, {.quantize = type});
    ASSERT_TRUE(quantised) << quantised.error();
    const auto run = rev::testing::run_process(
        {.program = REV_WHISPER_QUANTIZE, .args = {f16.string(), theirs.string(), type}}, {},
        rev::testing::Ms(120000));
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->status.code, 0) << run->err;
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole model files,
    // as EXPECT_EQ would try to do.
    EXPECT_TRUE(testing::read_file(ours) == testing::read_file(theirs));
  }
#endif
}

}  // namespace
}  // namespace rev::models
