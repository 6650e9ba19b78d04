// Where the built client finds its parts without being told: the sidecar
// beside it, the virtual microphone and the default VAD model where they
// are installed relative to it, or else beside it as in the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/client_support.h"
#include "support/damaged_models.h"
#include "support/session_host.h"

namespace rev {
namespace {

namespace fs = std::filesystem;
using testing::ExitStatus;
using testing::kRunTimeout;
using testing::TempDir;

// The final lines of plain output, whole.
std::vector<std::string> final_lines(const std::string& out) {
  std::vector<std::string> finals;
  for (const std::string& line : testing::lines_of(out)) {
    if (line.starts_with("final ")) finals.push_back(line);
  }
  return finals;
}

testing::ProcessOptions replay_without_vad(const std::string& client, const TempDir& tmp) {
  testing::ProcessOptions options = testing::client_options(
      {"--replay", testing::data_file("ko_toby.wav"), "--model", testing::model_file(), "--mode",
       "fast"},
      tmp);
  options.program = client;
  options.unset_env.insert(options.unset_env.end(),
                           {"REV_ADADAZU_SIDECAR", "REV_ADADAZU_VIRTUAL_MIC"});
  return options;
}

// The build tree keeps a copy of the bundled model beside the programs.
TEST(ClientParts, WithoutVadTheBundledModelIsUsedAndNamed) {
  TempDir tmp;
  const auto run = testing::run_process(replay_without_vad(REV_LISTEN_BINARY, tmp), {}, kRunTimeout);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, (ExitStatus{0, {}})) << run->out;
  const std::string bundled =
      (fs::path(REV_LISTEN_BINARY).parent_path() / "ggml-silero-v6.2.0.bin").string();
  EXPECT_TRUE(std::regex_search(run->out, std::regex("\nready: Replay, whisper \\S+ on cpu, warm-up \\d+ ms, "
                                                     "default VAD model " + bundled + "\n")))
      << run->out;
  EXPECT_EQ(testing::file_bytes(bundled), testing::file_bytes(testing::vad_file()));
  // Brand normalisation spells the fixture's 토비 as TOVI.
  const std::vector<std::string> finals = final_lines(run->out);
  ASSERT_EQ(finals.size(), 1u) << run->out;
  EXPECT_TRUE(finals[0].ends_with(" ko: TOVI가 회의 내용을 정리했습니다.")) << finals[0];
}

// A copy of the client in an installed layout of its own: bin/ with the
// sidecar beside it, lib/rev-adadazu/, share/rev-adadazu/.
struct Layout {
  explicit Layout(const TempDir& tmp) : root(tmp.path() / "prefix") {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib/rev-adadazu");
    fs::create_directories(root / "share/rev-adadazu");
    fs::copy_file(REV_LISTEN_BINARY, client());
    fs::create_symlink(REV_BINARY, root / "bin/rev-adadazu");
  }
  std::string client() const { return (root / "bin/rev-adadazu-listen").string(); }
  fs::path plugin() const { return root / "lib/rev-adadazu/librev_virtual_mic.so"; }
  fs::path vad() const { return root / "share/rev-adadazu/ggml-silero-v6.2.0.bin"; }

  fs::path root;
};

TEST(ClientParts, FoundWhereTheyAreInstalledOrSaidWhereTheyWereLookedFor) {
  TempDir tmp;
  const Layout layout(tmp);
  const std::string beside_vad = (layout.root / "bin/ggml-silero-v6.2.0.bin").string();
  const std::string beside_plugin = (layout.root / "bin/librev_virtual_mic.so").string();

  // No virtual microphone for the replay: nothing is started.
  auto run = testing::run_process(replay_without_vad(layout.client(), tmp), {}, kRunTimeout);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, (ExitStatus{2, {}}));
  EXPECT_EQ(run->err, "rev-adadazu-listen: no virtual microphone at " + layout.plugin().string() +
                          " or " + beside_plugin + "\n");

  // The virtual microphone in its place, but no VAD model anywhere.
  fs::create_symlink(REV_TEST_PCM_PLUGIN, layout.plugin());
  run = testing::run_process(replay_without_vad(layout.client(), tmp), {}, kRunTimeout);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, (ExitStatus{2, {}}));
  EXPECT_EQ(run->err, "rev-adadazu-listen: no --vad given and no VAD model at " +
                          layout.vad().string() + " or " + beside_vad + "\n");

  // Every part in its place, the default VAD model a wrong file: the start
  // fails on it, and the client says it was the default one.
  fs::copy_file(testing::model_file(), layout.vad());
  testing::ProcessOptions options = replay_without_vad(layout.client(), tmp);
  options.args.insert(options.args.end(), {"--log", tmp.file("sidecar.log")});
  run = testing::run_process(options, {}, kRunTimeout);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, (ExitStatus{3, {}})) << run->out;
  EXPECT_NE(run->out.find("\nVAD model (the default): VAD model file \"" + layout.vad().string() +
                          "\" refused: 0 encoder layers\n"),
            std::string::npos)
      << run->out;
  EXPECT_NE(run->out.find("rev-adadazu exited with status 3 (model problem)"), std::string::npos)
      << run->out;
  // The sidecar it ran is the one beside it.
  const std::vector<std::string> log = testing::lines_of(testing::file_bytes(tmp.file("sidecar.log")));
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].ends_with(": diagnostic lines of " + (layout.root / "bin/rev-adadazu").string()))
      << log[0];
}

}  // namespace
}  // namespace rev
