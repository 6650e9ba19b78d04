// The terminal host's model options through the built program: a name
// fetched (--fetch-only), the cache listed (--models), --offline and
// HF_HUB_OFFLINE, the hub's endpoint from HF_ENDPOINT, and an hf: checkpoint
// converted by the program's own converter.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>

#include "support/checkpoint_fixture.h"
#include "support/hub_server.h"
#include "support/pty_runner.h"

namespace rev::models {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using rev::testing::ExitStatus;
using rev::testing::Ms;

class HostModels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hub_.ok()) GTEST_SKIP() << hub_.error();
  }

  rev::testing::RunResult run(std::vector<std::string> args, const std::string& endpoint,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
    // The test's hub and cache unless the case gives its own.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"HF_ENDPOINT", endpoint}, {"XDG_CACHE_HOME", cache_.path().string()}, {"no_proxy", "127.0.0.1"}}) {
      if (std::none_of(env.begin(), env.end(), [&](const auto& e) { return e.first == name; })) {
        env.emplace_back(name, value);
      }
    }
    auto result = rev::testing::run_process(
        {.program = REV_LISTEN_BINARY, .args = std::move(args), .set_env = env, .unset_env = {"HF_HUB_OFFLINE"}},
        {}, Ms(60000));
    EXPECT_TRUE(result) << result.error();
    return result ? *result : rev::testing::RunResult{};
  }

  rev::testing::HubServer hub_;
  rev::testing::TempDir cache_;
};

TEST_F(HostModels, FetchesANameOnceListsItAndUsesItOffline) {
  const std::string model = rev::testing::random_bytes(300'000, 3);
  hub_.put("ggerganov/whisper.cpp", "ggml-base.en.bin", model);
  const std::string file = (cache_.path() / "rev-adadazu/models/ggml-base.en.bin").string();

  const auto fetched = run({"--fetch-only", "--model", "base.en"}, hub_.endpoint());
  EXPECT_EQ(fetched.status, (ExitStatus{0, {}})) << fetched.err;
  EXPECT_EQ(fetched.out, file + "\n");
  // Piped: a line per tenth, then the check.
  EXPECT_THAT(fetched.err, AllOf(HasSubstr("downloading base.en: 10% (0.0 of 0.3 MB"),
                                 HasSubstr("downloading base.en: 100% (0.3 of 0.3 MB"),
                                 HasSubstr("base.en: 0.3 MB in "), HasSubstr("SHA-256 checked")));
  EXPECT_EQ(rev::testing::read_all(file), model);

  const auto listed = run({"--models"}, hub_.endpoint());
  EXPECT_EQ(listed.status, (ExitStatus{0, {}}));
  EXPECT_THAT(listed.out, AllOf(HasSubstr("base.en\n  file ggml-base.en.bin\n  size 0.3 MB\n"),
                                HasSubstr("  source " + hub_.endpoint() +
                                          "/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin\n"),
                                HasSubstr("  sha256 ")));

  // Offline, by option or by the hub's variable: no request, the cached file.
  const size_t requests = hub_.requests().size();
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>,
                                                       std::vector<std::pair<std::string, std::string>>>>{
           {{"--fetch-only", "--model", "base.en", "--offline"}, {}},
           {{"--fetch-only", "--model", "base.en"}, {{"HF_HUB_OFFLINE", "1"}}}}) {
    const auto offline = run(args, hub_.endpoint(), env);
    EXPECT_EQ(offline.status, (ExitStatus{0, {}})) << offline.err;
    EXPECT_EQ(offline.out, file + "\n");
    EXPECT_THAT(offline.err, Not(HasSubstr("downloading")));
  }
  const auto missing = run({"--fetch-only", "--model", "tiny", "--offline"}, hub_.endpoint());
  EXPECT_EQ(missing.status, (ExitStatus{2, {}}));
  EXPECT_THAT(missing.err, HasSubstr("model tiny is not in the cache"));
  EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(HostModels, ASessionRunsOnAFetchedNameAndTheSecondStartDownloadsNothing) {
  // The test model stands in for the published file.
  hub_.put("ggerganov/whisper.cpp", "ggml-tiny.bin",
           rev::testing::read_all(std::string(REV_TEST_DATA_DIR) + "/micro-whisper.bin"));
  const std::vector<std::string> args = {"--model", "tiny", "--languages", "en", "--replay",
                                         std::string(REV_TEST_DATA_DIR) + "/en_report.wav"};
  const auto first = run(args, hub_.endpoint());
  EXPECT_EQ(first.status, (ExitStatus{0, {}})) << first.err;
  EXPECT_THAT(first.err, HasSubstr("downloading tiny: 100%"));
  EXPECT_THAT(first.out, HasSubstr("en: Please send me the report by Friday.\n"));
  const size_t requests = hub_.requests().size();

  const auto second = run(args, hub_.endpoint());
  EXPECT_EQ(second.status, (ExitStatus{0, {}})) << second.err;
  EXPECT_THAT(second.err, Not(HasSubstr("downloading")));
  EXPECT_THAT(second.out, HasSubstr("en: Please send me the report by Friday.\n"));
  EXPECT_EQ(hub_.requests().size(), requests);
}

// The checkpoint a test writes, served by the hub, is converted by the
// program's own converter into the cache, quantised as asked.
TEST_F(HostModels, ConvertsAFetchedCheckpointIntoTheCache) {
  rev::models::testing::TempDir written;
  rev::models::testing::FixtureCheckpoint::make().write(written.path());
  for (const char* file : {"config.json", "vocab.json", "added_tokens.json", "model.safetensors"}) {
    hub_.put("someone/whisper-fixture", file, rev::testing::read_all(written.path() / file));
  }
  const std::string file = (cache_.path() / "rev-adadazu/models/someone--whisper-fixture-q8_0.bin").string();

  const auto fetched = run({"--fetch-only", "--model", "hf:someone/whisper-fixture", "--quantize", "q8_0"},
                           hub_.endpoint());
  EXPECT_EQ(fetched.status, (ExitStatus{0, {}})) << fetched.err;
  EXPECT_EQ(fetched.out, file + "\n");
  EXPECT_THAT(fetched.err, HasSubstr("converting hf:someone/whisper-fixture into a ggml file (q8_0)"));
  const auto model = rev::models::testing::GgmlFile::read(file);
  EXPECT_EQ(model.magic, 0x67676d6cu);
  // The fixture's header; last, q8_0's file type (7) with ggml's quantisation
  // version (2) in the thousands, as whisper.cpp's quantiser writes it.
  EXPECT_EQ(model.hparams, (std::vector<int32_t>{12, 6, 64, 2, 1, 5, 64, 2, 1, 80, 2007}));

  // Once converted, the file is the cache's: offline, no request and no conversion.
  const size_t requests = hub_.requests().size();
  const auto offline = run({"--fetch-only", "--model", "hf:someone/whisper-fixture", "--quantize", "q8_0",
                            "--offline"}, hub_.endpoint());
  EXPECT_EQ(offline.status, (ExitStatus{0, {}})) << offline.err;
  EXPECT_EQ(offline.out, file + "\n");
  EXPECT_THAT(offline.err, Not(HasSubstr("converting")));
  EXPECT_EQ(hub_.requests().size(), requests);
}

// A cache in a folder whose name is not UTF-8 cannot be named in the start
// command: the start is refused before the sidecar, saying what to change.
TEST_F(HostModels, ACachedFileWhosePathIsNotUtf8IsRefusedBeforeTheSession) {
  hub_.put("ggerganov/whisper.cpp", "ggml-tiny.bin",
           rev::testing::read_all(std::string(REV_TEST_DATA_DIR) + "/micro-whisper.bin"));
  const auto refused = run({"--model", "tiny", "--replay", std::string(REV_TEST_DATA_DIR) + "/en_report.wav"},
                           hub_.endpoint(), {{"XDG_CACHE_HOME", (cache_.path() / "caf\xe9").string()}});
  EXPECT_EQ(refused.status, (ExitStatus{2, {}})) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("is not valid UTF-8; set XDG_CACHE_HOME to a folder with a UTF-8 name"));
}

TEST_F(HostModels, OnATerminalTheDownloadDrawsABarWithinFortyColumns) {
  hub_.put("ggerganov/whisper.cpp", "ggml-small.en.bin", rev::testing::random_bytes(2'000'000, 4));
  auto pty = rev::testing::PtyProcess::start(
      {.program = REV_LISTEN_BINARY,
       .args = {"--fetch-only", "--model", "small.en"},
       .set_env = {{"HF_ENDPOINT", hub_.endpoint()}, {"XDG_CACHE_HOME", cache_.path().string()},
                   {"no_proxy", "127.0.0.1"}},
       .unset_env = {"HF_HUB_OFFLINE"}},
      {.columns = 100, .rows = 30});
  ASSERT_TRUE(pty) << pty.error();
  EXPECT_EQ(pty->wait(Ms(60000)), (ExitStatus{0, {}})) << pty->output();
  const std::string& screen = pty->output();
  EXPECT_THAT(screen, AllOf(HasSubstr("\rsmall.en ########## 2.0M/2.0M "), Not(HasSubstr("downloading"))));
  // Every frame of the bar, from its carriage return to the erase after it.
  size_t frames = 0;
  for (size_t at = screen.find('\r'); at != std::string::npos; at = screen.find('\r', at + 1)) {
    const size_t end = screen.find("\x1b[K", at);
    if (end == std::string::npos || screen.find('\n', at) < end) continue;  // a line's end, not a frame
    ++frames;
    EXPECT_LE(end - at - 1, 40u) << screen.substr(at + 1, end - at - 1);
  }
  EXPECT_GE(frames, 1u);
}

TEST_F(HostModels, ModelErrorsEndTheStartWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string endpoint;
    const char* says;
  };
  const Case cases[] = {
      {{"--model", "hf:../../etc"}, hub_.endpoint(), "rev-adadazu-listen: not a hub repository: hf:../../etc"},
      {{"--model", "tiny"}, hub_.endpoint(), "rev-adadazu-listen: no model tiny on the hub; --models lists the cached ones"},
      {{"--model", "tiny"}, "http://127.0.0.1:9", "rev-adadazu-listen: cannot reach the model hub: "},
      {{"--model", "tiny", "--quantize", "q5_0"}, hub_.endpoint(), "rev-adadazu-listen: --quantize is for hf: models"},
  };
  for (const Case& c : cases) {
    const auto result = run(c.args, c.endpoint);
    EXPECT_EQ(result.status, (ExitStatus{2, {}})) << c.says;
    EXPECT_THAT(result.err, HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace rev::models
