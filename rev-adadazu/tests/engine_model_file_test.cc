// The model-file checks in front of the library's loaders, on files made
// from the bundled models: damaged or swapped files are refused before the
// library reads them (several of them abort it or load as empty models).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <whisper.h>

#include "engine/load_checked.h"
#include "engine/load_models.h"
#include "model_check/checked_model.h"
#include "model_check/model_file.h"
#include "model_check/vad_file_check.h"
#include "model_check/whisper_file_check.h"
#include "support/engine_test_support.h"
#include "support/alsa_config.h"
#include "support/damaged_models.h"
#include "support/stderr_capture.h"

namespace rev {
namespace {

namespace fs = std::filesystem;
using stt::ErrorCode;
using stt::SttMode;

// The caller gets the same text for every refused model of a kind. What is wrong with the file
// shows only in the diagnostic line on stderr.
constexpr char kInitError[] = "InitError";
constexpr char kVadError[] = "vad model load failed: NullPointer";

using testing::i32_at;
using testing::put_i32;

// Holds the bytes of both bundled models in memory. Tests damage copies of them and write those
// into a temporary folder, so the bundled files themselves stay unchanged.
class ModelFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::quiet_library_logs();
    model_ = testing::file_bytes(testing::model_path());
    vad_ = testing::file_bytes(testing::vad_path());
  }

  // Returns the path only after the unnamed stream has been closed, so the file is complete when a
  // loader opens it. A name used twice in one test would replace the earlier file.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::TempDir dir_;
  std::string model_;
  std::string vad_;
};

TEST_F(ModelFileTest, DamagedOrSwappedFilesAreRefusedBeforeTheLibraryReadsThem) {
  const std::string model = testing::model_path();
  const std::string vad = testing::vad_path();

  // The first tensor of the recognition model, 128 x 1500 floats.
  const size_t first = testing::tensor_record(model_, testing::kFirstTensor, 2);
  // The record starts with 12 + 8 + 28 = 48 bytes of header fields, dimensions and name. The 128 *
  // 1500 * 4 = 768,000 bytes of floats follow, so this cut falls 768,048 bytes after the record's
  // start, exactly between two tensors.
  const size_t after_first = first + 12 + 8 + 28 + 128 * 1500 * 4;
  std::string file_type_5 = model_;
  // The file type is the last header field, after the magic and ten 32-bit values: 4 + 10 * 4 =
  // 44.
  put_i32(file_type_5, 44, 5);  // no ggml type: ggml aborts
  std::string twice = model_;    // blocks.0's norm missing, blocks.1's given twice
  // Index 15 is the block number, after "encoder." (8 characters) and "blocks." (7). Swapping one
  // digit keeps the name's length, so the rest of the file still lines up and only the set of
  // names is wrong.
  twice[twice.find("encoder.blocks.0.mlp_ln.weight") + 15] = '1';
  std::string narrow_vad = vad_;
  // Guards the offset: if the bundled VAD model had another layout, the test would stop here
  // instead of damaging some other field.
  ASSERT_EQ(i32_at(narrow_vad, 46), 128);  // first encoder layer's outputs
  put_i32(narrow_vad, 46, 64);             // the graph's bias shape asserts

  // In each case one or both paths lead to a bad file; the message tells which model was refused,
  // and the reason ties the refusal to the intended check rather than to an earlier one.
  struct Case {
    const char* what;
    std::string model;
    std::string vad;
    const char* message;
    const char* reason;  // part of the diagnostic line
  };
  // The cut lengths are chosen to end in different parts of the file. The recognition model's
  // header takes 4 + 11 * 4 = 48 bytes, so 40 bytes end inside it and 100 bytes end in the mel
  // filters behind it. The files are written while this table is built, which is why each has its
  // own name.
  const Case cases[] = {
      {"VAD model as the model, model as VAD", vad, model, kInitError, "hyper-parameters"},
      {"model as the VAD model", model, model, kVadError, "encoder layers"},
      {"empty model", write("m0", ""), vad, kInitError, "shorter than a model header"},
      {"model cut to 4 bytes", write("m4", model_.substr(0, 4)), vad, kInitError, "cut short"},
      {"model cut to 40 bytes", write("m40", model_.substr(0, 40)), vad, kInitError, "cut short"},
      {"model cut to 100 bytes", write("m100", model_.substr(0, 100)), vad, kInitError,
       "mel filters"},
      {"model cut to 1000 bytes", write("m1000", model_.substr(0, 1000)), vad, kInitError,
       "mel filters"},
      {"model cut to 200 KB", write("m200k", model_.substr(0, 200 * 1024)), vad, kInitError,
       "vocabulary"},
      {"model cut before its tensors", write("mvocab", model_.substr(0, first)), vad, kInitError,
       "128 tensors promised"},
      {"model cut after its first tensor", write("mfirst", model_.substr(0, after_first)), vad,
       kInitError, "tensors missing"},
      {"model one byte short", write("mshort", model_.substr(0, model_.size() - 1)), vad,
       kInitError, "runs past the end of the file"},
      {"model of an unknown file type", write("mtype", file_type_5), vad, kInitError,
       "unknown file type 5"},
      {"tensor of five dimensions", write("mdims", testing::model_with_five_dims(model_)), vad,
       kInitError, "5 dimensions"},
      {"tensor whose size overflows", write("mhuge", testing::model_with_overflowing_tensor(model_)),
       vad, kInitError, "has shape [2147483647, 2147483647, 1, 1]"},
      {"tensor given twice, another missing", write("mtwice", twice), vad, kInitError,
       "given twice"},
      {"text width that does not split into its heads",
       write("mheads", testing::model_with_three_text_heads(model_)), vad, kInitError,
       "widths 128 and 128 do not split into 2 and 3 heads"},
      {"empty VAD model", model, write("v0", ""), kVadError, "shorter than a model header"},
      {"VAD model cut to 4 bytes", model, write("v4", vad_.substr(0, 4)), kVadError, "cut short"},
      {"VAD model cut to 40 bytes", model, write("v40", vad_.substr(0, 40)), kVadError,
       "cut short"},
      {"VAD model cut to 100 bytes", model, write("v100", vad_.substr(0, 100)), kVadError,
       "cut short"},
      {"VAD model one byte short", model, write("vshort", vad_.substr(0, vad_.size() - 1)),
       kVadError, "runs past the end of the file"},
      {"VAD model of other widths", model, write("vnarrow", narrow_vad), kVadError,
       "not the Silero model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both captures are made anew for each case, so a line from an earlier case cannot satisfy or
    // spoil a later one.
    testing::LogCapture library_log;
    testing::StderrCapture err;
    auto result = load_models(c.model, c.vad, SttMode::kFast, false, 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::kModelLoadFailed);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().exit_code, 3);
    EXPECT_NE(err.text().find(c.reason), std::string::npos) << err.text();
    // The library logs as soon as it starts a load: it never started one.
    EXPECT_EQ(library_log.text(), "");
  }
}

TEST_F(ModelFileTest, BundledModelsPassReadingLittleMoreThanTheirHeaders) {
  struct Case {
    std::string path;
    std::expected<uint64_t, std::string> (*check)(ModelFile&);
  };
  for (const Case& c :
       {Case{testing::model_path(), check_whisper_file}, Case{testing::vad_path(), check_vad_file}}) {
    SCOPED_TRACE(c.path);
    std::optional<ModelFile> file = ModelFile::open(c.path);
    ASSERT_TRUE(file.has_value());
    const std::expected<uint64_t, std::string> end = c.check(*file);
    ASSERT_TRUE(end.has_value()) << end.error();
    // A successful check gives a byte position. It must equal the file size: a smaller value would
    // mean bytes the check did not account for.
    EXPECT_EQ(*end, file->size());
    // The weights are skipped, not read.
    EXPECT_LT(file->bytes_fetched(), file->size() / 4);
  }
}

TEST_F(ModelFileTest, AModelCutShortAfterItsCheckIsNotLoadedAsAnEmptyModel) {
  const std::string path = write("model.bin", model_);
  // The check has to pass on the whole file first; cutting it before this line would only repeat
  // the refusals tested above.
  std::optional<CheckedModel> checked = open_checked(path, ModelKind::kWhisper);
  ASSERT_TRUE(checked.has_value());
  // Reading on past the new end, the library would take zeros for the rest
  // of the vocabulary and, finding no tensor, an empty model.
  fs::resize_file(path, 200 * 1024);
  // The cut is made at 200 * 1024 = 204,800 bytes, the position the expected message names.
  testing::LogCapture library_log;
  whisper_context* ctx = load_checked_whisper(*checked, false);
  EXPECT_EQ(ctx, nullptr);
  // Does nothing when the load failed as expected, since whisper_free accepts null; it frees the
  // context if one was made after all.
  whisper_free(ctx);
  // The library reports what its loader threw.
  EXPECT_NE(library_log.text().find("cut short at byte 204800 after its check"), std::string::npos)
      << library_log.text();
}

TEST_F(ModelFileTest, ACheckedModelLoadsFromItsOpenFileReadingItOnce) {
  std::optional<CheckedModel> checked = open_checked(testing::model_path(), ModelKind::kWhisper);
  ASSERT_TRUE(checked.has_value());
  // The counter keeps running across check and load, so the check's share is noted here and
  // subtracted at the end.
  const uint64_t checking = checked->file.bytes_fetched();
  whisper_context* ctx = load_checked_whisper(*checked, false);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(whisper_model_n_audio_layer(ctx), 3);
  whisper_free(ctx);
  // The load may fetch at most one file's worth of bytes. A second pass over the weights would go
  // over that.
  EXPECT_LE(checked->file.bytes_fetched() - checking, checked->file.size());
}

}  // namespace
}  // namespace rev
