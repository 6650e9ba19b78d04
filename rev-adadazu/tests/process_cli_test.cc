// The one-line modes and command-line errors of the built program.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process_runner.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::Process;
using testing::run_process;

testing::ProcessOptions program(std::vector<std::string> args) {
  return {.program = REV_BINARY, .args = std::move(args)};
}

// The whisper version is left open as any three dotted numbers, while the program's own version
// and backend are fixed. The closing newline is part of the pattern, so a full match also proves
// that nothing follows the banner.
const std::regex kBanner(R"(rev-adadazu 0\.1\.0 backend=cpu whisper=[0-9]+\.[0-9]+\.[0-9]+\n)");
constexpr char kProbeLine[] = "{\"event\":\"probe\",\"backend\":\"cpu\",\"gpu\":false,\"devices\":[]}\n";

TEST(CommandLineTest, VersionBannerWithoutReadingStdin) {
  // stdin stays open: the one-line modes never start the command loop.
  auto process = Process::start(program({"--version"})).value();
  const auto status = process.wait();
  // Must stop the test here on failure, because the next line dereferences the status.
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{0, {}}));
  EXPECT_TRUE(std::regex_match(process.pending_out(), kBanner)) << process.pending_out();
  EXPECT_EQ(process.err(), "");
}

TEST(CommandLineTest, FlagsPrintOneLine) {
  struct Case {
    std::vector<std::string> args;
    bool banner;  // else the probe line
  };
  // The first two rows hold the same flags in opposite order: --version wins wherever it stands.
  // Without it, --probe decides the output, and --devices, --model or --mode beside it leave the
  // probe line unchanged.
  const Case cases[] = {
      {{"--version", "--probe", "--devices"}, true},
      {{"--devices", "--probe", "--version"}, true},
      {{"--probe"}, false},
      {{"--devices", "--probe"}, false},
      {{"--probe", "--model", "m.bin", "--mode", "fast"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = run_process(program(c.args)).value();
    EXPECT_EQ(run.status, (ExitStatus{0, {}}));
    if (c.banner) {
      EXPECT_TRUE(std::regex_match(run.out, kBanner)) << run.out;
    } else {
      EXPECT_EQ(run.out, kProbeLine);
    }
    EXPECT_EQ(run.err, "");
  }
}

// One diagnostic line each; an unknown argument (--help among them) is
// followed by the usage lines, which name every option.
TEST(CommandLineTest, ErrorsExitWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    // Text after the program's prefix, without the newline; both are added before comparing.
    const char* line;
    bool usage;
  };
  // The --wav rows pin the order of the checks: with both companions absent, only --model is
  // reported, and --vad is named once --model is given. An incomplete --wav also beats --version,
  // giving status 2 and no banner. Mode names are case-sensitive, and a value joined with = makes
  // the whole argument unknown.
  const Case cases[] = {
      {{"--mode=fast"}, "unknown argument --mode=fast", true},
      {{"--help"}, "unknown argument --help", true},
      {{"--model"}, "--model needs a value", false},
      {{"--mode", "Fast"}, "unknown mode Fast", false},
      {{"--wav", "a.wav", "--vad", "v.bin"}, "--wav needs --model", false},
      {{"--wav", "a.wav"}, "--wav needs --model", false},
      {{"--wav", "a.wav", "--model", "m.bin"}, "--wav needs --vad", false},
      {{"--version", "--wav", "a.wav"}, "--wav needs --model", false},
      {{"--probe", "extra"}, "unknown argument extra", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = run_process(program(c.args)).value();
    EXPECT_EQ(run.status, (ExitStatus{2, {}}));
    EXPECT_EQ(run.out, "");
    const std::string line = std::string("[REV-ADADAZU] ") + c.line + "\n";
    // Comparing all of stderr here also proves that these errors print no usage lines.
    if (!c.usage) {
      EXPECT_EQ(run.err, line);
      continue;
    }
    ASSERT_TRUE(run.err.starts_with(line + "usage: rev-adadazu\n")) << run.err;
    for (const char* option : {"--wav", "--model", "--vad", "--mode", "--languages", "--fixed",
                               "--prompt", "--gpu", "--version", "--probe", "--devices"}) {
      // The search starts past the diagnostic, which may itself quote an option: "unknown argument
      // --mode=fast" would otherwise satisfy the search for --mode.
      EXPECT_NE(run.err.find(option, line.size()), std::string::npos) << option << "\n" << run.err;
    }
    EXPECT_TRUE(run.err.ends_with("See rev-adadazu(1).\n")) << run.err;
  }
}

}  // namespace
}  // namespace rev
