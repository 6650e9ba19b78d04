/*
 * Checks how decoded utterances are dumped to disk, from the pure helpers (sample conversion, text
 * layout, file name) up to opening the directory named by an environment variable and writing a
 * WAV and a text file into it. The directory tests change process-wide state, the variable and in
 * one case the working directory, so they have to put it back.
 */
#include "runtime/dump.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace rev {
namespace {

TEST(DumpPcm, ClampsScalesAndTruncates) {
  struct Case {
    float sample;
    int16_t want;
  };
  // Samples are limited to the range -1 to 1, multiplied by 32767 and cut toward zero: -7 becomes
  // -1 and then -32767, and 0.00002 gives 0.66 and then 0. NaN needs its own rule because it
  // passes through ordinary comparisons and has no defined integer conversion.
  const Case cases[] = {
      {0.0f, 0},
      {0.5f, 16383},  // 16383.5 truncated
      {-0.5f, -16383},
      {1.0f, 32767},
      {-1.0f, -32767},
      {1.5f, 32767},
      {-7.0f, -32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.00002f, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump_pcm_value(c.sample), c.want) << c.sample;
  }
}

TEST(DumpText, Layout) {
  // The raw text is kept as it is, quotes and leading spaces included, so three spaces follow
  // "raw:" in the result.
  const DumpRecord record{7, "ko", 1200, 1800, "  raw \"text\"", "dropped: TooFast"};
  EXPECT_EQ(dump_text(record),
            "utterance 7\nlanguage ko\nvoiced 1200ms / total 1800ms\nraw:   raw \"text\"\n"
            "dropped: TooFast\n");
}

TEST(DumpName, SecondsAndPaddedUtterance) {
  const std::string name = dump_base_name(7);
  // Guards the subtraction below, which would wrap around on a shorter name.
  ASSERT_GT(name.size(), 5u);
  EXPECT_EQ(name.substr(name.size() - 5), "-0007");
  // Four digits are a minimum, not a limit. The seconds in front take equally many digits in both
  // names, so the same offset finds the dash.
  EXPECT_EQ(dump_base_name(123456).substr(name.size() - 5), "-123456");
}

class DumpDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = ::testing::TempDir() + "dump-dir-" + std::to_string(::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    ::unsetenv(kDumpEnv);
    std::filesystem::remove_all(root);
  }
  std::filesystem::path root;
};

TEST_F(DumpDirTest, AbsentVariableMeansNoDumps) {
  ::unsetenv(kDumpEnv);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(open_dump_dir().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DumpDirTest, CreatesMissingParentsAndAcceptsAnExistingDirectory) {
  const std::filesystem::path dir = root / "a" / "b";
  // The first round creates both levels, the second finds them in place; result and log line must
  // be the same.
  for (int round = 0; round < 2; ++round) {
    ::setenv(kDumpEnv, dir.c_str(), 1);
    ::testing::internal::CaptureStderr();
    const auto opened = open_dump_dir();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[REV-ADADAZU] dumping utterances to " + dir.string() + "\n");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, dir);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
  }
}

TEST_F(DumpDirTest, PathThroughAFileCannotBeCreated) {
  // The temporary stream closes at the end of the statement, so the file exists before the loop
  // starts.
  std::ofstream(root / "file") << "x";
  // One path is itself a regular file, the other has that file as its parent.
  for (const std::filesystem::path& dir : {root / "file", root / "file" / "sub"}) {
    ::setenv(kDumpEnv, dir.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(open_dump_dir().has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[REV-ADADAZU] dump dir " + dir.string() + " cannot be created\n");
  }
}

// A variable set to an empty string counts as present, unlike an unset one.
TEST_F(DumpDirTest, EmptyValueDumpsIntoTheWorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  // Dump files with an empty directory path land in the current directory, so it is moved into
  // root, where they can be counted and removed.
  std::filesystem::current_path(root);
  ::setenv(kDumpEnv, "", 1);
  ::testing::internal::CaptureStderr();
  const auto opened = open_dump_dir();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.has_value());
  const float samples[] = {0.25f, -0.25f};
  write_dump(*opened, samples, DumpRecord{3, "en", 100, 200, "raw", "accepted: raw"});
  // Comes after write_dump, which still depends on the changed directory, and before TearDown
  // deletes root.
  std::filesystem::current_path(before);

  EXPECT_EQ(err, "[REV-ADADAZU] dumping utterances to \n");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    EXPECT_TRUE(entry.path().filename().string().ends_with("-0003.wav") ||
                entry.path().filename().string().ends_with("-0003.txt"))
        << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2);
}

// The text file is written even when the WAV file cannot be.
TEST_F(DumpDirTest, TextSurvivesAFailedWav) {
  const std::string base = dump_base_name(9);
  // A directory of the same name makes it impossible to open the WAV file for writing.
  std::filesystem::create_directories(root / (base + ".wav"));  // a directory in the way
  const float samples[] = {0.1f};
  write_dump(root, samples, DumpRecord{9, "ko", 100, 100, "r", "dropped: Empty"});
  EXPECT_TRUE(std::filesystem::is_regular_file(root / (base + ".txt")));
}

}  // namespace
}  // namespace rev
