/*
 * Tests that pin down how an utterance is dumped to disk as a WAV file and a text file sharing one
 * base name. The pure helpers come first: sample conversion, the text layout and the name. The
 * fixture tests then follow the path a dump takes: open_dump_dir turns the environment variable
 * into a directory, and write_dump puts the two files there. Log lines are compared as whole
 * strings, so a change of wording in the dump code shows up here. Environment, umask and working
 * directory belong to the whole process, so these tests must not share a process with others
 * running at the same time.
 */
#include "runtime/dump.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "support/damaged_models.h"
#include "support/file_modes.h"

namespace rev {
namespace {

// The expected values follow from clamping to -1..1, multiplying by 32767 and cutting toward zero.
// So -7.0 becomes -1.0 and then -32767, never -32768, and 0.00002 gives 0.655, which is cut to 0.
// NaN has no place in the range and must come out as silence.
TEST(DumpPcm, ClampsScalesAndTruncates) {
  struct Case {
    float sample;
    int16_t want;
  };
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
  // The raw text starts with two spaces and holds quotes to show that it is written as it stands:
  // after "raw:" come the separating space and then those two.
  const DumpRecord record{7, "ko", 1200, 1800, "  raw \"text\"", "dropped: TooFast"};
  EXPECT_EQ(dump_text(record),
            "utterance 7\nlanguage ko\nvoiced 1200ms / total 1800ms\nraw:   raw \"text\"\n"
            "dropped: TooFast\n");
}

TEST(DumpName, SecondsAndPaddedUtterance) {
  const std::string name = dump_base_name(7);
  // Without this stop, a shorter name would make size() - 5 wrap around in the unsigned arithmetic
  // below.
  ASSERT_GT(name.size(), 5u);
  EXPECT_EQ(name.substr(name.size() - 5), "-0007");
  // The offset comes from the first name and points at its dash. It fits here because the part
  // before the dash is equally long in both names. The padding is a minimum width, so a six-digit
  // utterance number is kept whole.
  EXPECT_EQ(dump_base_name(123456).substr(name.size() - 5), "-123456");
}

// Gives each test an empty directory of its own. The process id in the path keeps test processes
// running side by side apart.
class DumpDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = ::testing::TempDir() + "dump-dir-" + std::to_string(::getpid());
    // Clears what a run that ended early may have left under the same process id.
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
  // The first round has to create both a and b, the second finds them there. Both must log the
  // same line and return the same path.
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

// The directory holds the user's voice: made private, whatever the umask
// lets others see of the parents made on the way. One that exists is used
// as it is.
TEST_F(DumpDirTest, ACreatedDirectoryIsPrivate) {
  // With 022, a directory made with default permissions gets 0777 less 022, which is 0755. A mode
  // of 0700 can therefore not come from the umask alone.
  testing::ScopedUmask umask(022);
  std::filesystem::create_directory(root / "kept");
  ::chmod((root / "kept").c_str(), 0755);
  struct Case {
    // value is what the variable is set to, dir the directory whose mode is checked. They differ
    // where the value ends in a slash or a dot, since the last path component is then not the
    // directory's own name.
    std::filesystem::path value, dir;
    mode_t mode;
  };
  const Case cases[] = {
      {root / "new" / "dumps", root / "new" / "dumps", 0700},
      {root / "slash" / "dumps/", root / "slash" / "dumps", 0700},
      {root / "dot" / "dumps" / ".", root / "dot" / "dumps", 0700},
      {root / "kept", root / "kept", 0755},
  };
  for (const Case& c : cases) {
    ::setenv(kDumpEnv, c.value.c_str(), 1);
    ::testing::internal::CaptureStderr();
    const bool opened = open_dump_dir().has_value();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << c.value << ": " << err;
    EXPECT_EQ(testing::mode_of(c.dir), c.mode) << c.value;
  }
  // The parents keep the default mode under this umask; privacy is asked of the last directory
  // alone.
  EXPECT_EQ(testing::mode_of(root / "new"), 0755);
  EXPECT_EQ(testing::mode_of(root / "slash"), 0755);
  EXPECT_EQ(testing::mode_of(root / "dot"), 0755);
}

// A directory that cannot be had is logged once, with why.
TEST_F(DumpDirTest, ADirectoryThatCannotBeHadIsLoggedWithWhy) {
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // cases run.
  std::ofstream(root / "file") << "x";
  std::filesystem::create_directory(root / "locked");
  ::chmod((root / "locked").c_str(), 0500);
  // The same 0500 directory fails in two ways. Named itself, it exists and fails for want of write
  // permission; named as a parent, it already stops the creation of sub.
  const struct {
    std::filesystem::path dir;
    const char* log;
    bool needs_permissions;  // root may write anywhere
  } cases[] = {
      {root / "file", " cannot be created: Not a directory", false},
      {root / "file" / "sub", " cannot be created: Not a directory", false},
      {root / "locked", " cannot be written: Permission denied", true},
      {root / "locked" / "sub", " cannot be created: Permission denied", true},
  };
  for (const auto& c : cases) {
    // Permission bits do not hold root back, so these cases would succeed instead of failing.
    if (c.needs_permissions && ::geteuid() == 0) {
      std::cout << "skipped as root, who may write anywhere: " << c.dir << "\n";
      continue;
    }
    ::setenv(kDumpEnv, c.dir.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(open_dump_dir().has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[REV-ADADAZU] dump dir " + c.dir.string() + c.log + "\n");
  }
  ::chmod((root / "locked").c_str(), 0700);
}

// A file that cannot be written comes back with why, the first of them.
TEST_F(DumpDirTest, AFailedWriteSaysWhy) {
  const float samples[] = {0.1f};
  ::testing::internal::CaptureStderr();
  const auto failed = write_dump(root / "gone", "1700000000-0001", samples,
                                 DumpRecord{1, "ko", 100, 100, "r", "dropped: Empty"});
  // This kind of failure is handed to the caller through the return value and leaves stderr
  // untouched.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The text file would fail in the missing directory too, but the WAV file is the one reported.
  EXPECT_EQ(failed, (root / "gone" / "1700000000-0001.wav").string() + ": No such file or directory");
  EXPECT_FALSE(write_dump(root, "1700000000-0002", samples,
                          DumpRecord{2, "ko", 100, 100, "r", "dropped: Empty"}));
}

TEST_F(DumpDirTest, EmptyValueDumpsIntoTheWorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  // Relative file names now land in root, where they can be counted and TearDown removes them.
  std::filesystem::current_path(root);
  ::setenv(kDumpEnv, "", 1);
  ::testing::internal::CaptureStderr();
  const auto opened = open_dump_dir();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.has_value());
  const float samples[] = {0.25f, -0.25f};
  // This overload makes up the base name itself, so the checks below can rely only on its ending,
  // -0003 for utterance 3.
  write_dump(*opened, samples, DumpRecord{3, "en", 100, 200, "raw", "accepted: raw"});
  std::filesystem::current_path(before);

  EXPECT_EQ(err, "[REV-ADADAZU] dumping utterances to \n");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    EXPECT_TRUE(entry.path().filename().string().ends_with("-0003.wav") ||
                entry.path().filename().string().ends_with("-0003.txt"))
        << entry.path();
    ++files;
  }
  // The loop passes on an empty directory too; the count is what proves that files were written.
  EXPECT_EQ(files, 2);
}

// The text file is written even when the WAV file cannot be.
TEST_F(DumpDirTest, TextSurvivesAFailedWav) {
  const std::string base = "1700000000-0009";
  std::filesystem::create_directories(root / (base + ".wav"));  // a directory in the way
  const float samples[] = {0.1f};
  ::testing::internal::CaptureStderr();
  write_dump(root, base, samples, DumpRecord{9, "ko", 100, 100, "r", "dropped: Empty"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[REV-ADADAZU] dump file " + (root / (base + ".wav")).string() +
                " already exists, skipped\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(root / (base + ".txt")));
}

// Both files are private and new, under any umask.
TEST_F(DumpDirTest, FilesAreCreatedPrivate) {
  const float samples[] = {0.5f, -0.5f, 0.25f};
  // Mask 0 takes no bits away, so a file created with wider permissions would show them in full.
  // Mask 022 would show a default creation as 0644.
  for (const mode_t mask : {022, 0}) {
    testing::ScopedUmask umask(mask);
    // Each mask needs a base name of its own, because a name that already exists is skipped.
    const std::string base = "1700000000-000" + std::to_string(mask == 0 ? 1 : 2);
    ::testing::internal::CaptureStderr();
    write_dump(root, base, samples, DumpRecord{1, "ko", 300, 300, "raw", "accepted: raw"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const char* ext : {".wav", ".txt"}) {
      EXPECT_EQ(testing::mode_of(root / (base + ext)), 0600) << base << ext << " umask " << mask;
    }
    EXPECT_EQ(testing::file_bytes(root / (base + ".txt")),
              dump_text(DumpRecord{1, "ko", 300, 300, "raw", "accepted: raw"}));
    // libsndfile expects the format field to be zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* wav = sf_open((root / (base + ".wav")).c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    // One slot more than was written: asking for four and getting three shows the file ends after
    // the third sample.
    short pcm[4] = {};
    EXPECT_EQ(sf_read_short(wav, pcm, 4), 3);
    sf_close(wav);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(pcm[0], 16383);
    // 0.25 times 32767 is 8191.75, cut to 8191.
    EXPECT_EQ(pcm[2], 8191);
  }
}

// In a shared sticky directory such as /tmp, anyone can guess the coming
// names and plant something there first: a link to a file of the user's, a
// link to where a file would be created, a file of their own. None of them
// is opened; each is named on stderr, and the other file of that dump is
// written as usual.
TEST_F(DumpDirTest, PlantedNamesInASharedDirectoryAreLeftAlone) {
  testing::ScopedUmask umask(022);
  const std::filesystem::path shared = root / "shared";
  testing::make_shared_dir(shared);
  const std::filesystem::path victim = root / "victim";
  testing::plant_file(victim, "the user's own file\n", 0644);
  const std::filesystem::path nowhere = root / "nowhere";
  enum class Plant { kNone, kLinkToVictim, kLinkToNowhere, kFile };
  struct Case {
    std::string base;
    Plant wav, txt;
  };
  const Case cases[] = {
      {"1700000000-0001", Plant::kLinkToVictim, Plant::kLinkToVictim},
      {"1700000000-0002", Plant::kNone, Plant::kLinkToNowhere},
      {"1700000000-0003", Plant::kFile, Plant::kNone},
  };
  const float samples[] = {0.5f};
  for (const Case& c : cases) {
    // Collects the lines in the order WAV, then text, because stderr is compared as one string.
    // The first case expects two lines, the others one.
    std::string want_err;
    for (const auto& [ext, plant] : {std::pair{".wav", c.wav}, std::pair{".txt", c.txt}}) {
      const std::filesystem::path at = shared / (c.base + ext);
      if (plant == Plant::kNone) continue;
      if (plant == Plant::kLinkToVictim) std::filesystem::create_symlink(victim, at);
      if (plant == Plant::kLinkToNowhere) std::filesystem::create_symlink(nowhere, at);
      if (plant == Plant::kFile) testing::plant_file(at, "planted\n", 0666);
      want_err += "[REV-ADADAZU] dump file " + at.string() + " already exists, skipped\n";
    }
    ::testing::internal::CaptureStderr();
    write_dump(shared, c.base, samples, DumpRecord{1, "ko", 100, 100, "raw", "accepted: raw"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), want_err) << c.base;

    for (const auto& [ext, plant] : {std::pair{".wav", c.wav}, std::pair{".txt", c.txt}}) {
      const std::filesystem::path at = shared / (c.base + ext);
      // symlink_status looks at the name itself; status would follow a link and describe its
      // target.
      const auto status = std::filesystem::symlink_status(at);
      switch (plant) {
        case Plant::kNone:
          EXPECT_TRUE(std::filesystem::is_regular_file(status)) << at;
          EXPECT_EQ(testing::mode_of(at), 0600) << at;
          break;
        case Plant::kLinkToVictim:
        case Plant::kLinkToNowhere:
          EXPECT_TRUE(std::filesystem::is_symlink(status)) << at;
          break;
        // Content and mode must both be as planted, so neither a write nor a chmod has reached the
        // file.
        case Plant::kFile:
          EXPECT_EQ(testing::file_bytes(at), "planted\n") << at;
          EXPECT_EQ(testing::mode_of(at), 0666) << at;
          break;
      }
    }
  }
  // Checked after all cases: writing through either link of the first case would have changed this
  // file.
  EXPECT_EQ(testing::file_bytes(victim), "the user's own file\n");
  EXPECT_EQ(testing::mode_of(victim), 0644);
  // Opening a dangling link for creation normally creates its target, so a file here would mean
  // the link was followed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
}

}  // namespace
}  // namespace rev
