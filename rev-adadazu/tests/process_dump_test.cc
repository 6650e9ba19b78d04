// Utterance dumps of the built program's WAV run, as a user under umask 022
// finds them: private files in a private directory, and nothing written
// through what another user planted in a shared one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/alsa_config.h"
#include "support/damaged_models.h"
#include "support/file_modes.h"
#include "support/process_runner.h"

namespace rev {
namespace {

const std::string kData = REV_TEST_DATA_DIR;
const testing::ExitStatus kExit0{0, {}};
constexpr testing::Ms kRunTimeout{120000};
const std::string kFinal =
    R"("text":"TOVI가 회의 내용을 정리했습니다.","isFinal":true)";

// The WAV run of ko_toby.wav (one utterance) with its dumps in `dir`.
testing::RunResult run_dumping_to(const std::filesystem::path& dir) {
  const testing::ProcessOptions options{
      .program = REV_BINARY,
      .args = {"--wav", kData + "/ko_toby.wav", "--model", kData + "/micro-whisper.bin", "--vad",
               kData + "/silero-vad-v6.2.0.ggml.bin", "--mode", "fast"},
      .set_env = {{"TOVI_STT_DUMP", dir.string()}}};
  auto run = testing::run_process(options, {}, kRunTimeout);
  if (!run) return {.err = run.error()};
  return *run;
}

// A directory the user may not write into, as a user who is not root meets
// it (root runs the program as nobody): said once, with why, and the run
// gives its transcript all the same.
TEST(WavRunDumps, AnUnwritableDirectoryIsReportedWithWhy) {
  testing::TempDir tmp;
  const std::filesystem::path locked = tmp.path() / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  const struct {
    std::filesystem::path dir;
    const char* why;
  } cases[] = {{locked, " cannot be written: Permission denied"},
               {locked / "sub", " cannot be created: Permission denied"}};
  for (const auto& c : cases) {
    testing::ProcessOptions options{
        .program = REV_BINARY,
        .args = {"--wav", kData + "/ko_toby.wav", "--model", kData + "/micro-whisper.bin",
                 "--vad", kData + "/silero-vad-v6.2.0.ggml.bin", "--mode", "fast"},
        .set_env = {{"TOVI_STT_DUMP", c.dir.string()}}};
    if (::geteuid() == 0) {
      if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root, and no setpriv to drop it";
      options.args.insert(options.args.begin(),
                          {"--reuid=65534", "--regid=65534", "--clear-groups", REV_BINARY});
      options.program = "/usr/bin/setpriv";
    }
    auto run = testing::run_process(options, {}, kRunTimeout);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->status, kExit0) << run->err;
    EXPECT_NE(run->out.find(kFinal), std::string::npos) << run->out;
    const std::string line = "[REV-ADADAZU] dump dir " + c.dir.string() + c.why + "\n";
    EXPECT_NE(run->err.find(line), std::string::npos) << run->err;
    EXPECT_EQ(run->err.find("dumping utterances"), std::string::npos) << run->err;
  }
}

TEST(WavRunDumps, ANewDirectoryAndItsFilesArePrivate) {
  testing::ScopedUmask umask(022);
  testing::TempDir tmp;
  const std::filesystem::path dir = tmp.path() / "new" / "dumps";
  const testing::RunResult run = run_dumping_to(dir);
  ASSERT_EQ(run.status, kExit0) << run.err;
  EXPECT_NE(run.out.find(kFinal), std::string::npos) << run.out;

  EXPECT_EQ(testing::mode_of(tmp.path() / "new"), 0755);
  EXPECT_EQ(testing::mode_of(dir), 0700);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    names.push_back(name);
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{10,}-0001\.(wav|txt))"))) << name;
    EXPECT_TRUE(entry.is_regular_file()) << name;
    EXPECT_EQ(testing::mode_of(entry.path()), 0600) << name;
  }
  EXPECT_EQ(names.size(), 2u) << run.err;
}

// Another user who can write to the shared directory plants links under
// every name the run could use in the next ten minutes: to a file of the
// user's, and to a name where nothing is yet. The run writes through
// neither, says which dump it skipped, and gives its transcript as usual.
TEST(WavRunDumps, LinksPlantedInASharedDirectoryLeaveTheirTargetsAlone) {
  testing::ScopedUmask umask(022);
  testing::TempDir tmp;
  const std::filesystem::path shared = tmp.path() / "shared";
  testing::make_shared_dir(shared);
  const std::filesystem::path victim = tmp.path() / "victim";
  const std::filesystem::path nowhere = tmp.path() / "nowhere";
  testing::plant_file(victim, "the user's own file\n", 0644);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  size_t planted = 0;
  for (auto second = now - 1; second < now + 600; ++second) {
    const std::string base = std::to_string(second) + "-0001";
    std::filesystem::create_symlink(victim, shared / (base + ".wav"));
    std::filesystem::create_symlink(nowhere, shared / (base + ".txt"));
    planted += 2;
  }

  const testing::RunResult run = run_dumping_to(shared);
  ASSERT_EQ(run.status, kExit0) << run.err;
  EXPECT_NE(run.out.find(kFinal), std::string::npos) << run.out;

  const std::string skipped = "\\[REV-ADADAZU\\] dump file " + shared.string() +
                              "/(\\d+)-0001\\.(wav|txt) already exists, skipped\n";
  std::vector<std::string> lines;
  const std::regex line(skipped);
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), line);
       it != std::sregex_iterator(); ++it) {
    lines.push_back((*it)[1].str() + "." + (*it)[2].str());
  }
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0].substr(0, lines[0].find('.')), lines[1].substr(0, lines[1].find('.')));
  EXPECT_TRUE(lines[0].ends_with(".wav") && lines[1].ends_with(".txt")) << run.err;

  EXPECT_EQ(testing::file_bytes(victim), "the user's own file\n");
  EXPECT_EQ(testing::mode_of(victim), 0644);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
  size_t links = 0;
  for (const auto& entry : std::filesystem::directory_iterator(shared)) {
    EXPECT_TRUE(entry.is_symlink()) << entry.path();
    ++links;
  }
  EXPECT_EQ(links, planted);
}

}  // namespace
}  // namespace rev
