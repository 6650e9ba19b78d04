// The checkpoint converter on small checkpoints written by the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ggml.h>

#include "models/convert.h"
#include "models/mel_filters.h"
#include "support/checkpoint_fixture.h"

namespace rev::models {
namespace {

namespace fs = std::filesystem;
using testing::FixtureCheckpoint;
using testing::GgmlFile;
using testing::TempDir;

// Keeps the folder together with what was read from it, so a test can look at the result while the
// files still exist.
struct Converted {
  TempDir tmp;
  fs::path out;
  GgmlFile file;
};

// Writes `checkpoint`, converts it and reads the result back.
std::unique_ptr<Converted> convert(const FixtureCheckpoint& checkpoint, const std::string& quantize = "") {
  // The checkpoint and the output share one temporary folder, so nothing is left over between
  // conversions.
  auto c = std::make_unique<Converted>();
  checkpoint.write(c->tmp.path());
  c->out = c->tmp.path() / "model.bin";
  const auto done = convert_checkpoint(c->tmp.path(), c->out, {.quantize = quantize});
  // The ASSERT macros return void and cannot be used in a function that returns a value. The
  // failure is recorded instead, and the caller goes on with a default-constructed file.
  if (!done) ADD_FAILURE() << done.error();
  else c->file = GgmlFile::read(c->out);
  return c;
}

// Goes to half precision and back with ggml's own functions, so an expected value loses exactly
// the bits that storing it as f16 loses.
float f16_rounded(float v) { return ggml_fp16_to_fp32(ggml_fp32_to_fp16(v)); }

// The header states 12 vocabulary entries while seven tokens are written, ids 0 to 6. An empty
// token and a single zero byte are among them, so tokens must be stored by length and not as
// terminated strings.
TEST(ConvertCheckpoint, WritesHeaderFiltersAndVocabulary) {
  const auto c = convert(FixtureCheckpoint::make());
  const GgmlFile& f = c->file;
  EXPECT_EQ(f.magic, 0x67676d6cu);
  // n_vocab, audio ctx/state/head/layer, text ctx/state/head/layer, n_mels, ftype (f16)
  EXPECT_EQ(f.hparams, (std::vector<int32_t>{12, 6, 64, 2, 1, 5, 64, 2, 1, 80, 1}));
  EXPECT_EQ(f.n_mel, 80);
  EXPECT_EQ(f.n_fft, 201);
  // Compared for exact equality, so the filterbank must reach the file without any rounding.
  EXPECT_EQ(f.filters, slaney_mel_filters(80));
  // vocab.json's tokens in id order, as bytes; the special tokens after
  // them are left to the loader.
  EXPECT_EQ(f.tokens, (std::vector<std::string>{"!", " hello", "\n", "\xc3\xa9", "", "<|endoftext|>",
                                                 std::string(1, '\0')}));
}

// Large-v3 and its kin take 128 bands: the filterbank and the first
// convolution follow num_mel_bins.
TEST(ConvertCheckpoint, WritesTheFilterbankOfTheConfiguredBands) {
  FixtureCheckpoint checkpoint = FixtureCheckpoint::make();
  checkpoint.config["num_mel_bins"] = 128;
  testing::FixtureTensor& conv1 = checkpoint.tensor("model.encoder.conv1.weight");
  // Checkpoint shapes list the slowest dimension first: 64 outputs, 128 bands, 3 kernel values.
  // The converted file lists them the other way round, {3, 128, 64}.
  conv1.shape = {64, 128, 3};
  // The value count has to follow the shape: 64·80·3 = 15360 values grow to 64·128·3 = 24576, the
  // new ones being 0.5.
  conv1.values.resize(64 * 128 * 3, 0.5f);
  const auto c = convert(checkpoint);
  // Index 9 is n_mels, after the vocabulary size and the four audio and four text sizes.
  EXPECT_EQ(c->file.hparams[9], 128);
  EXPECT_EQ(c->file.n_mel, 128);
  EXPECT_EQ(c->file.filters, slaney_mel_filters(128));
  EXPECT_EQ(c->file.tensors.at("encoder.conv1.weight").ne, (std::vector<int32_t>{3, 128, 64}));
}

TEST(ConvertCheckpoint, RenamesEveryTensorWithTheLoadersShapesAndTypes) {
  const auto c = convert(FixtureCheckpoint::make());
  const GgmlFile& f = c->file;
  // 7 encoder-wide + 15 per encoder layer + 4 decoder-wide + 24 per decoder
  // layer; proj_out.weight (tied to the token embedding) is left out.
  EXPECT_EQ(f.tensors.size(), 7u + 15u + 4u + 24u);
  EXPECT_FALSE(f.tensors.contains("proj_out.weight"));
  // Dimensions are in ggml's order, the fastest-running first, which is the reverse of the
  // checkpoint's shape.
  struct Expect {
    const char* name;
    std::vector<int32_t> ne;
    ggml_type type;
  };
  // By default matrices and convolution kernels become f16, while vectors stay f32. Positional
  // embeddings and convolution biases stay f32 too although they have two dimensions; the biases
  // gain a leading dimension of 1, so 64 values become {1, 64}.
  const Expect cases[] = {
      {"encoder.conv1.weight", {3, 80, 64}, GGML_TYPE_F16},
      {"encoder.conv1.bias", {1, 64}, GGML_TYPE_F32},
      {"encoder.conv2.bias", {1, 64}, GGML_TYPE_F32},
      {"encoder.positional_embedding", {64, 6}, GGML_TYPE_F32},
      {"encoder.ln_post.weight", {64}, GGML_TYPE_F32},
      {"encoder.blocks.0.attn.key.weight", {64, 64}, GGML_TYPE_F16},
      {"encoder.blocks.0.attn_ln.bias", {64}, GGML_TYPE_F32},
      {"encoder.blocks.0.mlp.0.weight", {64, 256}, GGML_TYPE_F16},
      {"encoder.blocks.0.mlp.2.weight", {256, 64}, GGML_TYPE_F16},
      {"encoder.blocks.0.mlp_ln.weight", {64}, GGML_TYPE_F32},
      {"decoder.token_embedding.weight", {64, 12}, GGML_TYPE_F16},
      {"decoder.positional_embedding", {64, 5}, GGML_TYPE_F32},
      {"decoder.ln.bias", {64}, GGML_TYPE_F32},
      {"decoder.blocks.0.attn.query.bias", {64}, GGML_TYPE_F32},
      {"decoder.blocks.0.cross_attn.key.weight", {64, 64}, GGML_TYPE_F16},
      {"decoder.blocks.0.cross_attn.out.weight", {64, 64}, GGML_TYPE_F16},
      {"decoder.blocks.0.cross_attn_ln.weight", {64}, GGML_TYPE_F32},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.name);
    // Stops here if the name is absent, because the lookups below need it to exist.
    ASSERT_TRUE(f.tensors.contains(e.name));
    EXPECT_EQ(f.tensors.at(e.name).ne, e.ne);
    EXPECT_EQ(f.tensors.at(e.name).type, e.type);
  }
}

// Follows values from F32, F16 and BF16 sources into f16 and f32 tensors, so a wrong decoder or a
// swapped byte order shows up as wrong numbers even where shapes and types are right.
TEST(ConvertCheckpoint, KeepsValuesFromEachSourceDtype) {
  FixtureCheckpoint checkpoint = FixtureCheckpoint::make();
  const auto c = convert(checkpoint);
  struct Pair {
    const char* source;
    const char* converted;
    bool f16;  // stored as f16: equal after rounding; f32: exactly equal
  };
  const Pair pairs[] = {
      {"model.encoder.conv1.weight", "encoder.conv1.weight", true},                     // F32 source
      {"model.encoder.conv2.weight", "encoder.conv2.weight", true},                     // F16 source
      {"model.decoder.layers.0.encoder_attn.k_proj.weight", "decoder.blocks.0.cross_attn.key.weight", true},  // BF16
      {"model.encoder.conv1.bias", "encoder.conv1.bias", false},
      {"model.encoder.embed_positions.weight", "encoder.positional_embedding", false},
      {"model.encoder.layers.0.self_attn_layer_norm.bias", "encoder.blocks.0.attn_ln.bias", false},  // BF16
      {"model.decoder.embed_tokens.weight", "decoder.token_embedding.weight", true},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.converted);
    const testing::FixtureTensor& source = checkpoint.tensor(p.source);
    std::vector<float> expected = source.values;
    // The fixture keeps plain floats and narrows them when written, so the expectation repeats the
    // losses in the same order: first the source dtype, then f16 if the converted tensor uses it.
    for (float& v : expected) {
      if (source.dtype == "F16") v = f16_rounded(v);
      // BF16 is the upper half of an f32, so shifting it up by 16 bits restores the number: 1.0 is
      // 0x3F80 and becomes 0x3F800000.
      if (source.dtype == "BF16") v = std::bit_cast<float>(static_cast<uint32_t>(testing::to_bf16(v)) << 16);
      if (p.f16) v = f16_rounded(v);
    }
    EXPECT_EQ(c->file.tensors.at(p.converted).values(), expected);
  }
}

TEST(ConvertCheckpoint, QuantisesTheMatricesAsWhisperCppsQuantiserDoes) {
  FixtureCheckpoint checkpoint = FixtureCheckpoint::make();
  const auto c = convert(checkpoint, "q8_0");
  const GgmlFile& f = c->file;
  // The quantisation version is multiplied by 1000 and added to the file type: 2·1000 + 7 = 2007.
  EXPECT_EQ(f.hparams.back(), 2000 + GGML_FTYPE_MOSTLY_Q8_0);  // quantisation version 2
  for (const auto& [name, tensor] : f.tensors) {
    SCOPED_TRACE(name);
    // These four have two dimensions like the matrices, so the count of dimensions alone would
    // wrongly select them for quantising.
    const bool kept = name == "encoder.conv1.bias" || name == "encoder.conv2.bias" ||
                      name == "encoder.positional_embedding" || name == "decoder.positional_embedding";
    if (tensor.ne.size() == 3) {
      EXPECT_EQ(tensor.type, GGML_TYPE_F16);
    } else if (tensor.ne.size() == 1 || kept) {
      EXPECT_EQ(tensor.type, GGML_TYPE_F32);
    } else {
      EXPECT_EQ(tensor.type, GGML_TYPE_Q8_0);
    }
  }
  // The quantised values stay within half a q8_0 step of the source.
  const std::vector<float> values = f.tensors.at("decoder.token_embedding.weight").values();
  const std::vector<float>& source = checkpoint.tensor("model.decoder.embed_tokens.weight").values;
  // The loop below indexes both vectors by one counter, so a size mismatch has to end the test
  // first.
  ASSERT_EQ(values.size(), source.size());
  // A q8_0 block divides its largest magnitude by 127 to get the step, and rounding errs by up to
  // half a step. The bound of 1/127 is therefore half a step for a largest magnitude of 2, and
  // looser for smaller ones.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], source[i], 1.0 / 127) << i;
}

TEST(ConvertCheckpoint, WritesAllF32OnRequest) {
  const auto c = convert(FixtureCheckpoint::make(), "f32");
  EXPECT_EQ(c->file.hparams.back(), 0);
  // Includes the kernels and matrices that are f16 by default, so the request must override the
  // choice made for each shape.
  for (const auto& [name, tensor] : c->file.tensors) EXPECT_EQ(tensor.type, GGML_TYPE_F32) << name;
}

TEST(ConvertCheckpoint, ReadsShardedCheckpoints) {
  TempDir tmp;
  FixtureCheckpoint checkpoint = FixtureCheckpoint::make();
  checkpoint.write(tmp.path());
  // With the single file gone, the weights can be found only through the index and its shards.
  fs::remove(tmp.path() / "model.safetensors");
  const size_t half = checkpoint.tensors.size() / 2;
  const std::vector<testing::FixtureTensor> first(checkpoint.tensors.begin(), checkpoint.tensors.begin() + half);
  const std::vector<testing::FixtureTensor> second(checkpoint.tensors.begin() + half, checkpoint.tensors.end());
  testing::write_file(tmp.path() / "model-00001-of-00002.safetensors", testing::safetensors_bytes(first));
  testing::write_file(tmp.path() / "model-00002-of-00002.safetensors", testing::safetensors_bytes(second));
  nlohmann::json map;
  for (size_t i = 0; i < checkpoint.tensors.size(); ++i) {
    // The same split point decides both a tensor's shard and its index entry; if they differed,
    // the index would send the converter to a shard that lacks the tensor.
    map[checkpoint.tensors[i].name] = i < half ? "model-00001-of-00002.safetensors" : "model-00002-of-00002.safetensors";
  }
  testing::write_file(tmp.path() / "model.safetensors.index.json", nlohmann::json{{"weight_map", map}}.dump());
  const auto done = convert_checkpoint(tmp.path(), tmp.path() / "model.bin", {});
  ASSERT_TRUE(done) << done.error();
  // 50 is 7 + 15 + 4 + 24, the same total as from one file, so no tensor is lost between the
  // shards.
  EXPECT_EQ(GgmlFile::read(tmp.path() / "model.bin").tensors.size(), 50u);
}

// Each fault, made in a good checkpoint: the error names it and no file is
// left at the output's name or its temporary one.
struct Fault {
  const char* name;
  // Called twice, first with an empty dir to change the checkpoint in memory and then with the
  // real folder to damage files on disk.
  std::function<void(FixtureCheckpoint&, const fs::path& dir)> make;  // dir: after the write
  const char* error;
  // Passed on to the converter; empty leaves the default types.
  std::string quantize = "";
};

// Lets GoogleTest print a fault by its name instead of dumping the bytes of the struct.
void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class ConvertCheckpointFault : public ::testing::TestWithParam<Fault> {};

TEST_P(ConvertCheckpointFault, FailsWithAReasonAndLeavesNoFile) {
  const Fault& fault = GetParam();
  TempDir tmp;
  FixtureCheckpoint checkpoint = FixtureCheckpoint::make();
  // The empty path marks the call before the write, when only the in-memory checkpoint can be
  // changed.
  fault.make(checkpoint, {});
  checkpoint.write(tmp.path());
  fault.make(checkpoint, tmp.path());
  const fs::path out = tmp.path() / "model.bin";
  const auto done = convert_checkpoint(tmp.path(), out, {.quantize = fault.quantize});
  ASSERT_FALSE(done);
  // Only part of the message is compared, so its wording may grow as long as the named cause stays
  // in it.
  EXPECT_NE(done.error().find(fault.error), std::string::npos) << done.error();
  EXPECT_FALSE(fs::exists(out));
  // The converter writes under this temporary name, which must be gone after a failure as well.
  EXPECT_FALSE(fs::exists(tmp.path() / "model.bin.converting"));
}

// Helpers for faults made before the write (dir empty) or after it.
auto before(std::function<void(FixtureCheckpoint&)> f) {
  // Acts on the call with an empty dir and ignores the second one; otherwise an erased or appended
  // tensor would be handled twice.
  return [f](FixtureCheckpoint& c, const fs::path& dir) {
    if (dir.empty()) f(c);
  };
}
auto after(std::function<void(const fs::path&)> f) {
  // The counterpart for files, which do not exist until the checkpoint has been written.
  return [f](FixtureCheckpoint&, const fs::path& dir) {
    if (!dir.empty()) f(dir);
  };
}

// Keeps the given fraction of the file, rounded down. Half leaves the header readable but puts
// tensor data past the end; a thousandth already cuts into the header.
void truncate_weights(const fs::path& dir, double keep) {
  const fs::path weights = dir / "model.safetensors";
  fs::resize_file(weights, static_cast<uintmax_t>(fs::file_size(weights) * keep));
}

// Each entry breaks one thing and names the words its error must contain. The two with an empty
// change have their fault in the quantisation argument: one type is unknown, and the other needs
// rows in multiples of 256 where the fixture's are 64 wide.
INSTANTIATE_TEST_SUITE_P(
    Faults, ConvertCheckpointFault,
    ::testing::Values(
        Fault{"NoConfig", after([](const fs::path& d) { fs::remove(d / "config.json"); }), "config.json"},
        Fault{"ConfigNotJson", after([](const fs::path& d) { testing::write_file(d / "config.json", "{"); }),
              "config.json is not valid JSON"},
        Fault{"ConfigWithoutWidth", before([](FixtureCheckpoint& c) { c.config.erase("d_model"); }), "\"d_model\""},
        Fault{"OtherFeedForwardWidth", before([](FixtureCheckpoint& c) { c.config["decoder_ffn_dim"] = 128; }),
              "decoder_ffn_dim"},
        Fault{"VocabularyWithAGap", before([](FixtureCheckpoint& c) { c.vocab["\xc4\x80"] = 9; }), "has id 9"},
        Fault{"VocabularyLargerThanTheModel", before([](FixtureCheckpoint& c) { c.config["vocab_size"] = 6; }),
              "more than the 6"},
        Fault{"NoWeights", after([](const fs::path& d) { fs::remove(d / "model.safetensors"); }),
              "no model.safetensors"},
        Fault{"TruncatedWeights", after([](const fs::path& d) { truncate_weights(d, 0.5); }), "outside the file"},
        Fault{"WeightsCutInTheHeader", after([](const fs::path& d) { truncate_weights(d, 0.001); }),
              "runs past the end"},
        Fault{"HeaderNotJson", after([](const fs::path& d) {
                // A safetensors file starts with the header length as eight little-endian bytes,
                // here 4, and the header follows. The explicit size of 12 is needed because the
                // literal holds zero bytes.
                testing::write_file(d / "model.safetensors", std::string("\x04\0\0\0\0\0\0\0{{{{", 12));
              }),
              "not a JSON object"},
        Fault{"MissingTensor",
              before([](FixtureCheckpoint& c) { std::erase_if(c.tensors, [](auto& t) { return t.name == "model.decoder.layer_norm.weight"; }); }),
              "no tensor for decoder.ln.weight"},
        Fault{"WrongShape", before([](FixtureCheckpoint& c) {
                auto& t = c.tensor("model.encoder.layers.0.fc1.weight");
                // 128·128 = 16384 equals the original 256·64, so the byte count still agrees and
                // only a check of the shape itself can catch this.
                t.shape = {128, 128};
              }),
              "model.encoder.layers.0.fc1.weight has shape [128, 128]"},
        Fault{"SizeAndShapeDisagree", before([](FixtureCheckpoint& c) { c.tensor("model.encoder.conv1.bias").shape = {65}; }),
              "not the 65 F32 values"},
        Fault{"UnknownTensor", before([](FixtureCheckpoint& c) {
                c.tensors.push_back({"model.encoder.layers.0.adapter.weight", "F32", {2}, {1, 2}, {}});
              }),
              "model.encoder.layers.0.adapter.weight has no whisper.cpp counterpart"},
        Fault{"ExtraLayer", before([](FixtureCheckpoint& c) {
                // The model has one encoder layer, numbered 0. The name follows the known pattern
                // and the 256 values fit the shape, so only the layer number is out of range.
                c.tensors.push_back({"model.encoder.layers.1.fc1.bias", "F32", {256}, std::vector<float>(256), {}});
              }),
              "no place in a whisper model"},
        Fault{"IntegerWeights", before([](FixtureCheckpoint& c) {
                auto& t = c.tensor("model.decoder.layer_norm.bias");
                t.dtype = "I32";
                // 64 integers of four bytes match the tensor's shape, leaving the dtype as the
                // only fault.
                t.raw = std::string(64 * 4, '\0');
              }),
              "dtype I32"},
        Fault{"UnknownQuantisation", before([](FixtureCheckpoint&) {}), "unknown quantisation type \"q9_9\"", "q9_9"},
        Fault{"KQuantOnNarrowRows", before([](FixtureCheckpoint&) {}), "multiple of 256", "q4_k"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertCheckpoint, OutputInAMissingFolderIsAnError) {
  TempDir tmp;
  FixtureCheckpoint::make().write(tmp.path());
  // The folder "no" is never made, and the converter has to report that instead of creating it.
  const auto done = convert_checkpoint(tmp.path(), tmp.path() / "no" / "model.bin", {});
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("cannot write"), std::string::npos) << done.error();
}

}  // namespace
}  // namespace rev::models
