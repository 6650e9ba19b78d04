/*
 * Writes small sound files with libsndfile and reads them back, comparing the floats exactly. Most
 * tests use read_wav_input, which returns the whole file or an error; the last one also draws the
 * same files through WavInput in blocks. Between them they fix the scaling of integer samples, the
 * handling of float samples, a file cut short and a container that is not WAV.
 */
#include "runtime/wav_input.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace rev {
namespace {

class WavInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files,
    // which matters because TearDown removes the whole directory.
    dir = ::testing::TempDir() + "wav-input-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A 16 kHz mono file of `format` holding `samples` written as 32-bit
  // integers (libsndfile keeps the top bits for narrower formats).
  std::string write_ints(const std::string& name, int format, const std::vector<int32_t>& samples) {
    return write_file(name, format, [&](SNDFILE* file) {
      sf_write_int(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    });
  }

  // A 16 kHz mono file of `format` (float or double) holding `samples`.
  std::string write_doubles(const std::string& name, int format,
                            const std::vector<double>& samples) {
    return write_file(name, format, [&](SNDFILE* file) {
      sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    });
  }

  // Shared by both writers, which differ only in the libsndfile call they pass in. The file is
  // closed before the path is returned, so the header and all samples are written out by the time
  // a test opens it for reading.
  std::string write_file(const std::string& name, int format,
                         const std::function<void(SNDFILE*)>& write) {
    const std::string path = (dir / name).string();
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file != nullptr) write(file);
    sf_close(file);
    return path;
  }

  std::filesystem::path dir;
};

constexpr int32_t kHalf = 0x40000000;        // 0.5 of full scale
constexpr int32_t kMin = INT32_MIN;          // -1.0
constexpr int32_t kQuarter16 = 0x2000 << 16;  // 0.25, exact in 16 bits

TEST_F(WavInputTest, IntegerSamplesOfEveryWidthAreScaledToFullScale) {
  struct Case {
    const char* name;
    int format;
  };
  const Case cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
      {"pcm16x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
      {"pcm24x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The low 16 bits of all four values are zero, so narrowing to 16 or 24 bits loses nothing and
    // one expected list serves every width.
    auto read = read_wav_input(write_ints(c.name, c.format, {0, kHalf, kMin, -kQuarter16}));
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    EXPECT_EQ(*read, (std::vector<float>{0.0f, 0.5f, -1.0f, -0.25f}));
  }
}

// INT32_MAX keeps its top 16 bits as 32767 and 1 << 16 becomes 1, the largest and the smallest
// positive sample. Dividing by 32768 leaves the largest just under 1.0, while the most negative
// sample reaches -1.0 exactly.
TEST_F(WavInputTest, SixteenBitIsDividedBy32768) {
  auto read = read_wav_input(write_ints("max.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                        {INT32_MAX, 1 << 16}));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (std::vector<float>{32767 / 32768.0f, 1 / 32768.0f}));
}

TEST_F(WavInputTest, FloatSamplesAreUsedUnchanged) {
  // The values beyond 1.0 in size show that nothing is clipped or normalised. Each starts as a
  // float, so the way through double and back is exact.
  const std::vector<float> samples = {1.5f, -2.0f, 0.123456f, 0.0f};
  auto read = read_wav_input(write_doubles("float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                           {samples.begin(), samples.end()}));
  ASSERT_TRUE(read.has_value()) << describe(read.error());
  EXPECT_EQ(*read, samples);
}

// One infinite or NaN sample would poison the gain control and the noise
// floor for the rest of the run: such samples are read as silence.
TEST_F(WavInputTest, NonFiniteFloatSamplesBecomeZero) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<double> samples = {0.25, kInf, -kInf, std::nan(""), -0.5};
  // Both float widths are tried. The finite samples at either end must keep their value and place,
  // so a bad sample is replaced and not dropped.
  for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
    SCOPED_TRACE(subtype);
    auto read = read_wav_input(write_doubles("bad" + std::to_string(subtype) + ".wav",
                                             SF_FORMAT_WAV | subtype, samples));
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    EXPECT_EQ(*read, (std::vector<float>{0.25f, 0.0f, 0.0f, 0.0f, -0.5f}));
  }
}

TEST_F(WavInputTest, IncompleteLastSampleIsSkipped) {
  const std::string path =
      write_ints("cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {kHalf, kHalf, kHalf, kHalf});
  // Four 16-bit samples take 8 bytes; one byte less leaves three whole samples and half of the
  // fourth, while the header still announces all 8.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  auto read = read_wav_input(path);
  ASSERT_TRUE(read.has_value()) << describe(read.error());
  EXPECT_EQ(*read, (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

TEST_F(WavInputTest, OtherContainersAreNotWav) {
  // libsndfile can read AIFF as well, so being readable by the library is not enough: the
  // container itself must be RIFF/WAVE.
  auto read = read_wav_input(write_ints("x.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {0, 1}));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(describe(read.error()), "cannot open wav: not a RIFF/WAVE file");
}

// The WAV run reads the file a chunk at a time; every chunk but the last
// comes full, in both sample forms, and they add up to the whole file.
TEST_F(WavInputTest, ReadsInBlocksThatAddUpToTheWholeFile) {
  std::vector<int32_t> ints;
  // The values run from -100 to 99 in the top byte, so they fit in 32 bits and survive 16-bit
  // storage and float conversion unchanged.
  for (int32_t i = 0; i < 4000; ++i) ints.push_back((i % 200 - 100) << 24);
  std::vector<double> doubles(ints.begin(), ints.end());
  // Divides by 2 to the power 31, the full scale of the integers: -100 << 24 becomes -100 / 128 =
  // -0.78125.
  for (double& d : doubles) d /= 2147483648.0;
  const std::string files[] = {write_ints("long16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ints),
                               write_doubles("longf.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, doubles)};
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const auto whole = read_wav_input(path);
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->size(), 4000u);
    auto input = WavInput::open(path);
    ASSERT_TRUE(input.has_value());
    std::vector<float> joined;
    std::vector<size_t> sizes;
    std::vector<float> block(1600);
    // A count of 0 ends the loop. The last read fills just 800 of the 1600 places, so only the
    // first n samples are joined; the rest of the block still holds the previous read.
    for (size_t n; (n = input->read(block)) > 0;) {
      sizes.push_back(n);
      joined.insert(joined.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(n));
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1600, 1600, 800}));
    EXPECT_EQ(joined, *whole);
    // Reading again after the end keeps giving 0.
    EXPECT_EQ(input->read(block), 0u);
  }
}

}  // namespace
}  // namespace rev
