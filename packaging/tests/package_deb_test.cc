// The Debian package of this build tree, as its users meet it: made and
// unpacked by the package-make test (make_package.cmake) into
// REV_PACKAGE_DIR. Its control fields and files, lintian's verdict, man
// finding the installed pages, and the installed client replaying the
// bundled sample with nothing but a recognition model: the sidecar, the
// virtual microphone and the VAD model found by themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ranges>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/alsa_config.h"
#include "support/damaged_models.h"
#include "support/process_runner.h"

namespace rev {
namespace {

namespace fs = std::filesystem;
using testing::ExitStatus;
using testing::Ms;
using testing::TempDir;

const ExitStatus kExit0{0, {}};

std::string data_file(const std::string& name) { return std::string(REV_TEST_DATA_DIR) + "/" + name; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = REV_PACKAGE_DIR;
    if (fs::exists(dir / "skipped")) GTEST_SKIP() << testing::file_bytes((dir / "skipped").string());
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    ASSERT_FALSE(deb_.empty()) << "no package in " << dir << " (the package-make test makes it)";
    root_ = dir / "root";
  }

  // A program of the package's tools, run to its end.
  testing::RunResult run(const std::string& program, std::vector<std::string> args,
                         testing::ProcessOptions options = {}, Ms timeout = Ms(60000)) {
    options.program = program;
    options.args = std::move(args);
    const auto result = testing::run_process(options, {}, timeout);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : testing::RunResult{};
  }

  fs::path deb_, root_;
};

// The control file's fields; a continued field's lines joined with "\n".
std::map<std::string, std::string> control_fields(const std::string& control) {
  std::map<std::string, std::string> fields;
  std::string last;
  for (const std::string& line : lines_of(control)) {
    if (line.starts_with(" ") && !last.empty()) {
      fields[last] += "\n" + line.substr(1);
    } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
      last = line.substr(0, colon);
      fields[last] = line.substr(colon + 2);
    }
  }
  return fields;
}

TEST_F(Package, FieldsFollowTheProgramAndItsLibraries) {
  // The version is the program's own.
  const testing::RunResult banner = run((root_ / "usr/bin/rev-adadazu").string(), {"--version"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(banner.out, m, std::regex("^rev-adadazu (\\S+) "))) << banner.out;
  const std::string version = m[1];
  EXPECT_EQ(deb_.filename(), "rev-adadazu_" + version + "_amd64.deb");

  const std::optional<std::string> dpkg_deb = testing::find_program("dpkg-deb");
  ASSERT_TRUE(dpkg_deb) << "dpkg-deb missing, though it made the package";
  const testing::RunResult info = run(*dpkg_deb, {"-f", deb_.string()});
  ASSERT_EQ(info.status, kExit0) << info.err;
  const std::map<std::string, std::string> f = control_fields(info.out);
  EXPECT_EQ(f.at("Package"), "rev-adadazu");
  EXPECT_EQ(f.at("Version"), version);
  EXPECT_EQ(f.at("Architecture"), "amd64");
  EXPECT_EQ(f.at("Recommends"), "mesa-vulkan-drivers | vulkan-icd");
  // From dpkg-shlibdeps: every library the programs and the plugin load,
  // each with the least version it needs.
  std::map<std::string, std::string> depends;
  for (const auto& entry : std::views::split(std::string_view(f.at("Depends")), std::string_view(", "))) {
    const std::string item(entry.begin(), entry.end());
    depends[item.substr(0, item.find(' '))] = item.substr(std::min(item.find(' '), item.size()));
  }
  for (const char* library : {"libasound2", "libc6", "libsndfile1", "libsoxr0", "libstdc++6",
                              "libvulkan1"}) {
    ASSERT_TRUE(depends.contains(library)) << library << " missing in " << f.at("Depends");
    EXPECT_TRUE(std::regex_match(depends[library], std::regex(" \\(>= [^)]+\\)"))) << library;
  }
  // A summary line, then paragraphs a user can read.
  const std::vector<std::string> description = lines_of(f.at("Description"));
  ASSERT_GE(description.size(), 5u) << f.at("Description");
  EXPECT_EQ(description[0], "speech-to-text worker process for dictation apps");
}

TEST_F(Package, HoldsTheProgramsTheirPartsAndDocumentsAlone) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_directory()) continue;
    const std::string path = fs::relative(entry.path(), root_).string();
    files.insert(path);
    struct stat st{};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, path.starts_with("usr/bin/") ? 0755u : 0644u) << path;
  }
  // No test models, headers or whisper.cpp libraries.
  EXPECT_EQ(files, (std::set<std::string>{
                       "usr/bin/rev-adadazu",
                       "usr/bin/rev-adadazu-listen",
                       "usr/lib/rev-adadazu/librev_virtual_mic.so",
                       "usr/share/rev-adadazu/ggml-silero-v6.2.0.bin",
                       "usr/share/man/man1/rev-adadazu.1.gz",
                       "usr/share/man/man1/rev-adadazu-listen.1.gz",
                       "usr/share/doc/rev-adadazu/README.md",
                       "usr/share/doc/rev-adadazu/changelog.gz",
                       "usr/share/doc/rev-adadazu/copyright",
                   }));
  EXPECT_EQ(testing::file_bytes((root_ / "usr/share/rev-adadazu/ggml-silero-v6.2.0.bin").string()),
            testing::file_bytes(data_file("silero-vad-v6.2.0.ggml.bin")));
}

TEST_F(Package, LintianReportsNoErrorsOrWarnings) {
  const std::optional<std::string> lintian = testing::find_program("lintian");
  if (!lintian) GTEST_SKIP() << "lintian is not installed (scripts/setup installs it)";
  const testing::RunResult verdict =
      run(*lintian, {"--fail-on", "error,warning", "--tag-display-limit", "0", deb_.string()}, {},
          Ms(600000));
  EXPECT_EQ(verdict.status, kExit0) << verdict.out << verdict.err;
  for (const std::string& line : lines_of(verdict.out)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

TEST_F(Package, ManShowsTheInstalledPages) {
  const std::optional<std::string> man = testing::find_program("man");
  if (!man) GTEST_SKIP() << "man is not installed (scripts/setup installs man-db)";
  const testing::ProcessOptions env{
      .set_env = {{"MANPATH", (root_ / "usr/share/man").string()}, {"LC_ALL", "C.UTF-8"}},
      .unset_env = {"MANPAGER", "PAGER"}};
  for (const std::string name : {"rev-adadazu", "rev-adadazu-listen"}) {
    SCOPED_TRACE(name);
    const testing::RunResult where = run(*man, {"-w", name}, env);
    EXPECT_EQ(where.out, (root_ / ("usr/share/man/man1/" + name + ".1.gz")).string() + "\n")
        << where.err;
    const testing::RunResult page = run(*man, {name}, env);
    EXPECT_EQ(page.status, kExit0) << page.err;
    EXPECT_NE(page.out.find("NAME\n       " + name + " - "), std::string::npos) << page.out;
  }
}

TEST_F(Package, InstalledClientReplaysTheSampleWithOnlyAModel) {
  TempDir tmp;
  const std::string log = tmp.file("sidecar.log");
  const testing::RunResult replay =
      run((root_ / "usr/bin/rev-adadazu-listen").string(),
          {"--replay", data_file("ko_toby.wav"), "--model", data_file("micro-whisper.bin"),
           "--log", log},
          {.set_env = {{"TMPDIR", tmp.path().string()}},
           .unset_env = {"REV_ADADAZU_SIDECAR", "REV_ADADAZU_VIRTUAL_MIC", "TOVI_STT_DUMP",
                         "ALSA_CONFIG_PATH"}},
          Ms(120000));
  EXPECT_EQ(replay.status, kExit0) << replay.out << replay.err;
  const std::string vad = (root_ / "usr/share/rev-adadazu/ggml-silero-v6.2.0.bin").string();
  EXPECT_TRUE(std::regex_search(replay.out, std::regex("(^|\n)ready: Replay, whisper \\S+ on cpu, "
                                                       "warm-up \\d+ ms, default VAD model " +
                                                       vad + "\n")))
      << replay.out;
  // Brand normalisation spells the sample's 토비 as TOVI.
  EXPECT_TRUE(std::regex_search(replay.out, std::regex("\nfinal 1 \\S+ ko: TOVI가 회의 내용을 정리했습니다\\.\n")))
      << replay.out;
  // The sidecar beside it ran the session.
  const std::vector<std::string> log_lines = lines_of(testing::file_bytes(log));
  ASSERT_FALSE(log_lines.empty());
  EXPECT_TRUE(log_lines[0].ends_with(": diagnostic lines of " + (root_ / "usr/bin/rev-adadazu").string()))
      << log_lines[0];
}

}  // namespace
}  // namespace rev
