/*
 * Loads the recognition and voice-detection models together and checks which error code, message
 * and exit code each kind of bad path or file gives, and what a successful load hands over. Paths
 * are checked first, before the library starts on either file; content that cannot be loaded fails
 * later with a different code. The fixture gives each test a fresh folder with a junk file in it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "engine/load_models.h"
#include "support/engine_test_support.h"

namespace rev {
namespace {

namespace fs = std::filesystem;
using stt::ErrorCode;
using stt::SttMode;

// A scratch directory with a file that is not a model of any kind.
class LoadModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::quiet_library_logs();
    // The process id keeps test programs that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("rev-engine-load-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    junk_ = (dir_ / "junk.bin").string();
    // The unnamed stream is closed at the end of this statement, so the text is on disk before a
    // test opens the file.
    std::ofstream(junk_, std::ios::binary) << "this is not a model file, just some text\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string junk_;
};

TEST_F(LoadModelsTest, RefusesPathsThatAreNotRegularFilesBeforeLoadingAnything) {
  const std::string model = testing::model_path();
  const std::string vad = testing::vad_path();
  const std::string missing = (dir_ / "missing.bin").string();
  const std::string dir = dir_.string();
  // The part before the NUL is the path of a real model. A check that passed the text on as a C
  // string would find that file and accept it, so the whole string must be refused and named in
  // the message.
  const std::string with_nul = model + std::string("\0x", 2);
  struct Case {
    const char* what;
    std::string model;
    std::string vad;
    std::string named;
  };
  // The last field is the path the message must name. With both files missing it is the model's,
  // so the model path is checked before the VAD path.
  const Case cases[] = {
      {"missing model", missing, vad, missing},
      {"directory as model", dir, vad, dir},
      {"missing vad with the model present", model, missing, missing},
      {"directory as vad", model, dir, dir},
      {"both missing names the model", missing, missing, missing},
      {"model path with a NUL", with_nul, vad, with_nul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture log;
    auto result = load_models(c.model, c.vad, SttMode::kFast, false, 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::kModelMissing);
    EXPECT_EQ(result.error().message, "model file not found: " + c.named);
    EXPECT_EQ(result.error().exit_code, 3);
    // The library logs as soon as it starts loading; it must not have started.
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(LoadModelsTest, UnloadableModelFailsWithInitErrorAndGpuDecidesTheCode) {
  struct Case {
    bool use_gpu;
    ErrorCode code;
    int exit_code;
  };
  // The same junk file gives exit code 3 on the CPU and 5 with the GPU asked for: the code follows
  // the request, not the cause of the failure, and the message stays the same.
  for (const Case& c :
       {Case{false, ErrorCode::kModelLoadFailed, 3}, Case{true, ErrorCode::kGpuInitFailed, 5}}) {
    SCOPED_TRACE(c.use_gpu ? "gpu" : "cpu");
    auto result = load_models(junk_, testing::vad_path(), SttMode::kAccurate, c.use_gpu, 2);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, "InitError");
    EXPECT_EQ(result.error().exit_code, c.exit_code);
  }
}

TEST_F(LoadModelsTest, BrokenVadModelFailsWithItsOwnCodeWhateverTheGpu) {
  for (bool use_gpu : {false, true}) {
    SCOPED_TRACE(use_gpu ? "gpu" : "cpu");
    // The recognition model is good here, so the failure comes from the VAD file. Asking for the
    // GPU must not turn it into a GPU error.
    auto result = load_models(testing::model_path(), junk_, SttMode::kFast, use_gpu, 2);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::kModelLoadFailed);
    EXPECT_EQ(result.error().message, "vad model load failed: NullPointer");
    EXPECT_EQ(result.error().exit_code, 3);
  }
}

TEST_F(LoadModelsTest, LoadsBothModelsAndHandsThemOver) {
  // Mode and thread count differ from those of the second load below, so the checks after the move
  // can tell which engine is in place.
  auto first = load_models(testing::model_path(), testing::vad_path(), SttMode::kAccurate, false, 3);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_NE(first->vad.get(), nullptr);
  EXPECT_EQ(first->engine.n_threads(), 3u);
  EXPECT_EQ(first->engine.mode(), SttMode::kAccurate);
  EXPECT_FALSE(first->engine.use_gpu());

  // Moving a second load over the first releases the first one's models
  // (the leak checker of the sanitizer build sees it otherwise).
  auto second = load_models(testing::model_path(), testing::vad_path(), SttMode::kFast, false, 1);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  first->engine = std::move(second->engine);
  first->vad = std::move(second->vad);
  EXPECT_EQ(first->engine.mode(), SttMode::kFast);
  EXPECT_EQ(first->engine.n_threads(), 1u);
  // Ownership has moved, so the source holds no VAD model and only one of the two objects will
  // free it.
  EXPECT_EQ(second->vad.get(), nullptr);
}

}  // namespace
}  // namespace rev
