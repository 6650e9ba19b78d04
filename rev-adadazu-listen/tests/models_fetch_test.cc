// Names fetched into the cache from a hub server of the test's own: checked
// downloads, resumed ones, the hub's failures and what the user is told,
// the cache's record, offline use and converted checkpoints.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "models/cache.h"
#include "models/resolve.h"
#include "models/sha256.h"
#include "support/hub_server.h"

namespace rev::models {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kRepo = "ggerganov/whisper.cpp";

// Works out the expected digest from the bytes themselves, so records can be compared without
// fixed hash strings.
std::string sha256_of(const std::string& data) {
  Sha256 hash;
  hash.update(data);
  return hash.hex_digest();
}

// Gives each test its own hub, empty cache and configuration. A test puts files on the hub,
// resolves a name as a program start would, then checks the cached files and the requests the hub
// logged.
class ModelFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a listening hub the tests are skipped, not failed.
    if (!hub_.ok()) GTEST_SKIP() << hub_.error();
    ::setenv("no_proxy", "127.0.0.1", 1);  // the test's hub is never behind the machine's proxy
    // A subfolder that does not exist yet, so the first download must create it. Tests that plant
    // files in the cache beforehand create it themselves.
    config_.cache_dir = cache_.path() / "models";
    config_.hub.endpoint = hub_.endpoint();
    // Three attempts matter below: one drop is recovered within a single call, while three use up
    // the attempts.
    config_.hub.fetch = {.request_timeout_s = 20, .stall_timeout_s = 20, .attempts = 3};
  }

  // Runs both stages, parsing the name and then fetching, and passes on the first error. The
  // configuration is read afresh on each call, so a test can go offline or swap the converter
  // between calls.
  std::expected<fs::path, std::string> resolve(const std::string& name, const std::string& quantize = "") {
    auto source = parse_model_source(name, quantize);
    if (!source) return std::unexpected(source.error());
    return resolve_model(*source, config_);
  }

  // The GETs of files (not of lists) since the start, with their ranges.
  std::vector<std::string> file_requests() const {
    std::vector<std::string> found;
    for (const std::string& line : hub_.requests()) {
      // A logged line holds the method, the path and the range, with "-" where no range was asked
      // for. List requests have another path and drop out here.
      if (line.find("/resolve/main/") != std::string::npos) found.push_back(line);
    }
    return found;
  }

  fs::path cached(const std::string& file) const { return config_.cache_dir / file; }

  rev::testing::HubServer hub_;
  rev::testing::TempDir cache_;
  ResolveConfig config_;
  const std::string model_ = rev::testing::random_bytes(600'000, 1);
};

TEST_F(ModelFetch, DownloadsOnceThenUsesTheRecordedFileWithoutTheNetwork) {
  hub_.put(kRepo, "ggml-tiny.bin", model_);
  auto path = resolve("tiny");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, cached("ggml-tiny.bin"));
  EXPECT_EQ(rev::testing::read_all(*path), model_);
  // The partial name must be gone once the download is complete, or a later start could take it
  // for unfinished work.
  EXPECT_FALSE(fs::exists(cached("ggml-tiny.bin.part")));

  CacheRecord record;
  EXPECT_EQ(cached_state(config_.cache_dir, "ggml-tiny.bin", &record), CacheState::kIntact);
  EXPECT_EQ(record.sha256, sha256_of(model_));
  EXPECT_EQ(record.size, model_.size());
  EXPECT_EQ(record.source, hub_.endpoint() + "/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin");

  // Counts lists as well as files, so even a cheap check for a newer version would be noticed.
  const size_t requests = hub_.requests().size();
  ASSERT_TRUE(resolve("tiny"));
  EXPECT_EQ(hub_.requests().size(), requests);  // a second start asks the hub nothing
}

TEST_F(ModelFetch, ResumesAPartialDownloadWithARangeRequest) {
  hub_.put(kRepo, "ggml-base.bin", model_);
  fs::create_directories(config_.cache_dir);
  // The temporary stream closes at the end of this statement, so all 250000 bytes are on disk
  // before the resolve looks at them.
  std::ofstream(cached("ggml-base.bin.part"), std::ios::binary) << model_.substr(0, 250'000);
  auto path = resolve("base");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(rev::testing::read_all(*path), model_);
  // One request only, starting at byte 250000: the planted bytes are neither fetched again nor
  // checked for with a separate request.
  EXPECT_THAT(file_requests(), ElementsAre("GET /ggerganov/whisper.cpp/resolve/main/ggml-base.bin bytes=250000-"));
}

TEST_F(ModelFetch, ResumesAfterTheConnectionDropsOrStallsMidBody) {
  // A stalled transfer gives up after the download timeout (1 s here; libcurl
  // averages the rate over its last 5 s, so it takes about 6 s).
  config_.hub.fetch.stall_timeout_s = 1;
  for (const char* fault : {".drop", ".stall"}) {
    SCOPED_TRACE(fault);
    // Clears the file the previous round completed; otherwise it would be served from the cache
    // and the fault never met.
    fs::remove_all(config_.cache_dir);
    // The hub's log runs on across rounds, so each round looks only at the lines added after this
    // count.
    const size_t before = file_requests().size();
    hub_.put(kRepo, "ggml-tiny.bin", model_);
    // The number is how many transfers of the file fail, so the second attempt succeeds. The
    // failing one delivers half of the 600000 bytes, hence the resume at 300000.
    hub_.put(kRepo, fault, R"({"ggml-tiny.bin": 1})");
    const auto started = std::chrono::steady_clock::now();
    auto path = resolve("tiny");
    ASSERT_TRUE(path) << path.error();
    // Given up long before the hub's 120 s of silence end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(rev::testing::read_all(*path), model_);
    const std::vector<std::string> requests = file_requests();
    EXPECT_THAT(std::vector(requests.begin() + before, requests.end()),
                ElementsAre("GET /ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin -",
                            "GET /ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin bytes=300000-"));
    hub_.remove(kRepo, fault);
  }
}

TEST_F(ModelFetch, AConnectionThatKeepsDroppingFailsAndTheNextStartResumes) {
  hub_.put(kRepo, "ggml-tiny.bin", model_);
  // As many drops as there are attempts, so this call cannot finish.
  hub_.put(kRepo, ".drop", R"({"ggml-tiny.bin": 3})");
  auto failed = resolve("tiny");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), AllOf(StartsWith("cannot reach the model hub: "),
                                    HasSubstr("; use --model PATH or --offline")));
  // A network failure keeps the bytes already received, unlike a checksum mismatch, which removes
  // them.
  EXPECT_TRUE(fs::exists(cached("ggml-tiny.bin.part")));
  EXPECT_FALSE(fs::exists(cached("ggml-tiny.bin")));

  hub_.remove(kRepo, ".drop");
  auto path = resolve("tiny");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(rev::testing::read_all(*path), model_);
  // Each drop comes halfway through what was left, and 300000 + 150000 + 75000 = 525000.
  EXPECT_THAT(file_requests().back(), HasSubstr("bytes=525000-"));  // after 300000, 150000, 75000
}

TEST_F(ModelFetch, AChecksumMismatchRemovesThePartialFile) {
  struct Case {
    const char* what;
    std::string stated_sha256;  // what the hub states; empty: the true hash
    std::string part;           // already in the cache before the start
  };
  const Case cases[] = {
      {"the hub states another hash", std::string(64, 'a'), ""},
      {"a partial file with wrong bytes", "", std::string(100'000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hub_.put(kRepo, "ggml-small.bin", model_);
    // The empty object clears the hash the previous case stated, so the second case is measured
    // against the true one.
    hub_.put(kRepo, ".sha256", c.stated_sha256.empty() ? "{}" : R"({"ggml-small.bin": ")" + c.stated_sha256 + "\"}");
    fs::create_directories(config_.cache_dir);
    // The resume continues at byte 100000 and the file ends up with the right size. Only a hash
    // that covers the planted bytes as well can tell that its start is wrong.
    if (!c.part.empty()) std::ofstream(cached("ggml-small.bin.part"), std::ios::binary) << c.part;
    auto failed = resolve("small");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), AllOf(StartsWith("small: checksum mismatch"),
                                      HasSubstr("the partial download was removed")));
    EXPECT_FALSE(fs::exists(cached("ggml-small.bin.part")));
    EXPECT_FALSE(fs::exists(cached("ggml-small.bin")));
  }
}

TEST_F(ModelFetch, TheHubsRefusalsSayWhatToDo) {
  hub_.put(kRepo, "ggml-tiny.bin", model_);
  // A file of this name makes the hub refuse the whole repository, which is told apart from a
  // repository it does not have.
  hub_.put("openai/refused", ".refuse", "");
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"medium", "no model medium on the hub; --models lists the cached ones"},
      {"hf:openai/missing", "no model hf:openai/missing on the hub; --models lists the cached ones"},
      {"hf:openai/refused", "the model hub refuses hf:openai/refused (HTTP 403); --models lists the cached ones"},
  };
  // Where the published files are refused, the checkpoint they came from is named.
  hub_.put("ggerganov/whisper.cpp", ".refuse", "");
  auto refused = resolve("large-v3-turbo-q5_0");
  ASSERT_FALSE(refused);
  // The name is taken apart to form the hint: the suffix q5_0 becomes the --quantize value and the
  // rest names the checkpoint.
  EXPECT_EQ(refused.error(), "the model hub refuses large-v3-turbo-q5_0 (HTTP 403); --models lists the cached ones "
                             "(the checkpoint it was made from may be served: --model "
                             "hf:openai/whisper-large-v3-turbo --quantize q5_0)");
  // Has to be lifted before the loop, since "medium" must be missing there and not refused.
  hub_.remove("ggerganov/whisper.cpp", ".refuse");
  for (const Case& c : cases) {
    auto failed = resolve(c.name);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error(), c.message);
  }
  EXPECT_FALSE(fs::exists(cached("ggml-medium.bin")));
}

TEST_F(ModelFetch, NoHubAtTheEndpointSaysSoAndSuggestsTheWayOut) {
  config_.hub.endpoint = "http://127.0.0.1:9";  // discard: nothing listens
  auto failed = resolve("tiny");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), AllOf(StartsWith("cannot reach the model hub: "),
                                    HasSubstr("; use --model PATH or --offline")));
}

TEST_F(ModelFetch, OfflineUsesTheCacheAndNeverTheNetwork) {
  hub_.put(kRepo, "ggml-tiny.bin", model_);
  ASSERT_TRUE(resolve("tiny"));
  // Taken after the online download, so any later growth can only come from the offline calls.
  const size_t requests = hub_.requests().size();
  config_.hub.offline = true;
  EXPECT_TRUE(resolve("tiny"));
  auto missing = resolve("base");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "model base is not in the cache (" + config_.cache_dir.string() +
                                 ") and --offline keeps the network off; --models lists the cached ones");
  // A checkpoint that was never fetched fails in the same way, without asking the hub for its file
  // list.
  EXPECT_FALSE(resolve("hf:openai/whisper-tiny"));
  EXPECT_EQ(hub_.requests().size(), requests);
}

// A file in the cache is used only while it still matches its record; damage leads to a new
// download and not to an error.
TEST_F(ModelFetch, ACachedFileChangedSinceItsCheckIsFetchedAgain) {
  struct Case {
    const char* what;
    void (*damage)(const fs::path&);
  };
  const Case cases[] = {
      {"cut short", [](const fs::path& p) { fs::resize_file(p, 1000); }},
      {"overwritten at the same size", [](const fs::path& p) {
         // Opening for both reading and writing keeps the contents, where writing alone would
         // empty the file. Seven bytes change at offset 10 and the size stays 600000, so a check
         // of the size alone would miss it.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10) << "corrupt";
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  hub_.put(kRepo, "ggml-tiny.bin", model_);
  // Needed once only: each case ends with an intact file, from which the next one starts.
  ASSERT_TRUE(resolve("tiny"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = file_requests().size();
    c.damage(cached("ggml-tiny.bin"));
    auto path = resolve("tiny");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(rev::testing::read_all(*path), model_);
    // Exactly one more request, so the damaged file is neither resumed in pieces nor fetched
    // twice.
    EXPECT_EQ(file_requests().size(), before + 1);
  }
}

TEST_F(ModelFetch, AFullDiskIsReported) {
  hub_.put(kRepo, "ggml-tiny.bin", model_);
  fs::create_directories(config_.cache_dir);
  // Writes to /dev/full fail with "no space left", so a link at the partial file's name gives a
  // full disk without filling one.
  fs::create_symlink("/dev/full", cached("ggml-tiny.bin.part"));
  auto failed = resolve("tiny");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), AllOf(StartsWith("disk full"), HasSubstr("free some space")));
}

TEST_F(ModelFetch, ACheckpointIsFetchedAndConvertedOnce) {
  const std::string weights = rev::testing::random_bytes(200'000, 2);
  // Six files are offered and four are wanted; the last two must stay on the hub.
  for (const auto& [file, data] : std::vector<std::pair<std::string, std::string>>{
           {"config.json", R"({"num_mel_bins": 80})"}, {"vocab.json", "{}"}, {"added_tokens.json", "{}"},
           {"model.safetensors", weights}, {"pytorch_model.bin", "not fetched"}, {"README.md", "not fetched"}}) {
    hub_.put("openai/whisper-tiny", file, data);
  }
  std::vector<std::pair<std::string, std::string>> calls;  // checkpoint files seen, quantisation
  // Stands in for the real converter. It notes which files it was given and writes the
  // quantisation and the weights to the output, so the result shows which inputs were used.
  config_.convert = [&](const fs::path& dir, const fs::path& out, const std::string& quantize) {
    std::string seen;
    for (const char* f : {"config.json", "vocab.json", "added_tokens.json", "model.safetensors",
                          "pytorch_model.bin", "README.md"}) {
      // Names are joined in the fixed order of the list, so the record does not depend on the
      // order of the downloads.
      if (fs::exists(dir / f)) seen += std::string(seen.empty() ? "" : " ") + f;
    }
    calls.emplace_back(seen, quantize);
    std::ofstream(out, std::ios::binary) << "ggml " << quantize << rev::testing::read_all(dir / "model.safetensors");
    return std::expected<void, std::string>{};
  };

  auto f16 = resolve("hf:openai/whisper-tiny");
  ASSERT_TRUE(f16) << f16.error();
  EXPECT_EQ(*f16, cached("openai--whisper-tiny.bin"));
  EXPECT_EQ(rev::testing::read_all(*f16), "ggml " + weights);
  auto q5 = resolve("hf:openai/whisper-tiny", "q5_0");
  ASSERT_TRUE(q5) << q5.error();
  EXPECT_EQ(*q5, cached("openai--whisper-tiny-q5_0.bin"));
  // The first result is already cached, so this adds neither a conversion nor a request; the two
  // recorded calls below confirm it.
  ASSERT_TRUE(resolve("hf:openai/whisper-tiny"));
  const std::string fetched = "config.json vocab.json added_tokens.json model.safetensors";
  EXPECT_THAT(calls, ElementsAre(std::pair{fetched, std::string()}, std::pair{fetched, std::string("q5_0")}));
  // The checkpoint came once, for both conversions.
  EXPECT_EQ(file_requests().size(), 4u);

  CacheRecord record;
  EXPECT_EQ(cached_state(config_.cache_dir, "openai--whisper-tiny-q5_0.bin", &record), CacheState::kIntact);
  EXPECT_EQ(record.source, "converted from hf:openai/whisper-tiny (q5_0)");
  // The hash is that of the converted output, not of the downloaded weights, so later damage to
  // the model file can be found.
  EXPECT_EQ(record.sha256, sha256_of("ggml q5_0" + weights));

  // Offline, the cached checkpoint converts to another type without the network.
  const size_t requests = hub_.requests().size();
  // The new type has no cached model yet, so this succeeds only if the checkpoint's own files were
  // kept after the earlier conversions.
  config_.hub.offline = true;
  auto q8 = resolve("hf:openai/whisper-tiny", "q8_0");
  ASSERT_TRUE(q8) << q8.error();
  EXPECT_EQ(rev::testing::read_all(*q8), "ggml q8_0" + weights);
  EXPECT_EQ(calls.back(), (std::pair{fetched, std::string("q8_0")}));
  EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(ModelFetch, AFailedConversionLeavesNoModelFile) {
  hub_.put("openai/whisper-tiny", "config.json", "{}");
  hub_.put("openai/whisper-tiny", "vocab.json", "{}");
  hub_.put("openai/whisper-tiny", "model.safetensors", model_);
  config_.convert = [](const fs::path&, const fs::path& out, const std::string&) {
    // Leaves a partly written output behind before failing, so the caller has something to clean
    // up.
    std::ofstream(out) << "half";
    return std::expected<void, std::string>(std::unexpected("no tensor encoder.conv1.weight"));
  };
  auto failed = resolve("hf:openai/whisper-tiny");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot convert hf:openai/whisper-tiny: no tensor encoder.conv1.weight");
  EXPECT_FALSE(fs::exists(cached("openai--whisper-tiny.bin")));
  // The partial name is checked too, since half a conversion must not look like a download that
  // can be resumed.
  EXPECT_FALSE(fs::exists(cached("openai--whisper-tiny.bin.part")));
}

TEST_F(ModelFetch, ARepositoryWithoutTheTransformersLayoutIsRefused) {
  hub_.put("someone/whisper-onnx", "config.json", "{}");
  hub_.put("someone/whisper-onnx", "model.onnx", "x");
  // This converter would report success, so the refusal has to come from the check of the
  // repository's files and not from a failed conversion.
  config_.convert = [](const fs::path&, const fs::path&, const std::string&) {
    return std::expected<void, std::string>{};
  };
  auto failed = resolve("hf:someone/whisper-onnx");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("is not a Whisper checkpoint in the transformers layout"));
  // The file list alone settles it, before any file is downloaded.
  EXPECT_TRUE(file_requests().empty());
}

}  // namespace
}  // namespace rev::models
