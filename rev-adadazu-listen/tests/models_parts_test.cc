// The converter's parts: the safetensors reader, the mel filterbank and
// the vocabulary's byte strings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/mel_filters.h"
#include "models/safetensors.h"
#include "models/vocab_bytes.h"
#include "support/checkpoint_fixture.h"

namespace rev::models {
namespace {

using testing::FixtureTensor;
using testing::TempDir;

std::string raw_halves(std::vector<uint16_t> halves) {
  return std::string(reinterpret_cast<const char*>(halves.data()), halves.size() * 2);
}

TEST(Safetensors, ReadsF32F16AndBf16AsFloats) {
  TempDir tmp;
  const auto path = tmp.path() / "t.safetensors";
  // Written with raw bytes (dtype names the layout): 1, -2, the smallest
  // f16 subnormal, 65504 (largest f16), infinity; bf16 1.5 and -0.
  testing::write_file(path, testing::safetensors_bytes({
      {"half", "F16", {5}, {}, raw_halves({0x3c00, 0xc000, 0x0001, 0x7bff, 0x7c00})},
      {"brain", "BF16", {2}, {}, raw_halves({0x3fc0, 0x8000})},
      {"full", "F32", {1, 2}, {0.25f, -7.0f}, ""},
  }));
  auto file = SafetensorsFile::open(path);
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(file->tensors().size(), 3u);
  EXPECT_EQ(file->find("full")->shape, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(file->find("nothing"), nullptr);

  const auto half = file->read_f32(*file->find("half"));
  ASSERT_TRUE(half) << half.error();
  EXPECT_EQ(*half, (std::vector<float>{1.0f, -2.0f, std::ldexp(1.0f, -24), 65504.0f,
                                       std::numeric_limits<float>::infinity()}));
  const auto brain = file->read_f32(*file->find("brain"));
  ASSERT_TRUE(brain) << brain.error();
  EXPECT_EQ((*brain)[0], 1.5f);
  EXPECT_TRUE(std::signbit((*brain)[1]));
  EXPECT_EQ(*file->read_f32(*file->find("full")), (std::vector<float>{0.25f, -7.0f}));
}

// Headers that must be refused at open, each with what the error says.
TEST(Safetensors, RefusesMalformedHeaders) {
  const auto with_header = [](const std::string& json, size_t data_bytes) {
    const uint64_t length = json.size();
    return std::string(reinterpret_cast<const char*>(&length), 8) + json + std::string(data_bytes, '\0');
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "too short"},
      {"huge length", std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "{}", "runs past the end"},
      {"array header", with_header("[]", 0), "not a JSON object"},
      {"no dtype", with_header(R"({"a":{"shape":[1],"data_offsets":[0,4]}})", 4), "tensor a: no dtype"},
      {"negative dim", with_header(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4), "negative"},
      {"range past end", with_header(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4),
       "outside the file"},
      {"reversed range", with_header(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[4,0]}})", 4),
       "outside the file"},
      {"size not shape", with_header(R"({"a":{"dtype":"F16","shape":[3],"data_offsets":[0,4]}})", 4),
       "not the 3 F16 values"},
      {"overflowing shape",
       with_header(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,4294967296],"data_offsets":[0,4]}})", 4),
       "too large"},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = tmp.path() / "t.safetensors";
    testing::write_file(path, c.bytes);
    const auto file = SafetensorsFile::open(path);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find(c.error), std::string::npos) << file.error();
  }
}

TEST(Safetensors, AFileThatShrankAfterOpenIsAnErrorOnRead) {
  TempDir tmp;
  const auto path = tmp.path() / "t.safetensors";
  testing::write_file(path, testing::safetensors_bytes({{"a", "F32", {4}, {1, 2, 3, 4}, ""}}));
  auto file = SafetensorsFile::open(path);
  ASSERT_TRUE(file) << file.error();
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 2);
  const auto values = file->read_f32(*file->find("a"));
  ASSERT_FALSE(values);
  EXPECT_NE(values.error().find("cannot read"), std::string::npos) << values.error();
}

// The 80 bands whisper models were trained with, as stored in a ggml model
// file made from the original checkpoints (the test model carries them).
std::vector<float> stored_filters(int32_t& n_mel, int32_t& n_fft) {
  const std::string bytes = testing::read_file(std::string(REV_TEST_DATA_DIR) + "/micro-whisper.bin");
  constexpr size_t kHeader = 4 + 11 * 4;
  if (bytes.size() < kHeader + 8) return {};
  std::memcpy(&n_mel, bytes.data() + kHeader, 4);
  std::memcpy(&n_fft, bytes.data() + kHeader + 4, 4);
  std::vector<float> filters(static_cast<size_t>(n_mel) * n_fft);
  if (bytes.size() < kHeader + 8 + filters.size() * 4) return {};
  std::memcpy(filters.data(), bytes.data() + kHeader + 8, filters.size() * 4);
  return filters;
}

TEST(MelFilters, MatchTheEightyBandsOfThePublishedModels) {
  int32_t n_mel = 0, n_fft = 0;
  const std::vector<float> expected = stored_filters(n_mel, n_fft);
  ASSERT_EQ(n_mel, 80);
  ASSERT_EQ(n_fft, 201);
  const std::vector<float> computed = slaney_mel_filters(80);
  ASSERT_EQ(computed.size(), expected.size());
  // Bit for bit: the same double-precision steps, rounded to float alike.
  for (size_t i = 0; i < computed.size(); ++i) {
    ASSERT_EQ(computed[i], expected[i]) << "band " << i / 201 << " bin " << i % 201;
  }
}

// 128 bands (the large-v3 models): triangles over adjacent band edges, each
// scaled to unit area, so the weights times the 40 Hz bin width sum to
// about 1 for every band wider than a few bins, and the bands tile the
// spectrum.
TEST(MelFilters, OneHundredTwentyEightBandsAreUnitAreaTriangles) {
  const std::vector<float> filters = slaney_mel_filters(128);
  ASSERT_EQ(filters.size(), 128u * 201u);
  int previous_peak = -1;
  for (int m = 0; m < 128; ++m) {
    const float* band = filters.data() + m * 201;
    double area = 0;
    int first = -1, last = -1, peak = 0;
    for (int k = 0; k < 201; ++k) {
      ASSERT_GE(band[k], 0.0f);
      area += band[k] * 40.0;
      if (band[k] > 0) {
        if (first < 0) first = k;
        last = k;
      }
      if (band[k] > band[peak]) peak = k;
    }
    SCOPED_TRACE("band " + std::to_string(m));
    ASSERT_GE(first, 0) << "an empty band";
    for (int k = first; k < last; ++k) EXPECT_GT(band[k], 0.0f) << "a gap inside the triangle";
    EXPECT_GE(peak, previous_peak);
    previous_peak = peak;
    if (last - first >= 8) {
      EXPECT_NEAR(area, 1.0, 0.02);
    }
  }
  EXPECT_EQ(filters[0], 0.0f);          // no weight at 0 Hz
  EXPECT_GT(filters[127 * 201 + 199], 0.0f);  // the top band reaches the Nyquist bin
}

TEST(VocabBytes, MapsTokenTextBackToBytes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"hello", "hello"},
      {"\xc4\xa0the", " the"},               // Ġ: space
      {"\xc4\x8a", "\n"},                    // Ċ: newline
      {"\xc4\x80", std::string(1, '\0')},    // Ā: byte 0
      {"\xc5\x83", "\xad"},                  // Ń: byte 0xad, the last unprintable one
      {"\xc3\xac\xc4\xb7\xc4\xaa", "\xec\x95\x88"},  // ìķĪ: the UTF-8 bytes of 안
      {"<|endoftext|>", "<|endoftext|>"},
      {"\xe2\x96\x81x", "\xe2\x96\x81x"},    // outside the table: kept as UTF-8
      {"\xff", "\xff"},                      // not UTF-8: kept
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(token_bytes(c.text), c.bytes) << c.text;
}

TEST(VocabBytes, OrdersTokensByIdAndRefusesGaps) {
  const auto tokens = vocab_in_id_order(nlohmann::json{{"b", 1}, {"a", 2}, {"\xc4\xa0", 0}});
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(*tokens, (std::vector<std::string>{" ", "b", "a"}));

  EXPECT_FALSE(vocab_in_id_order(nlohmann::json{{"a", 0}, {"b", 2}}));
  EXPECT_FALSE(vocab_in_id_order(nlohmann::json{{"a", 0}, {"b", -1}}));
  EXPECT_FALSE(vocab_in_id_order(nlohmann::json{{"a", 0}, {"b", "1"}}));
  EXPECT_FALSE(vocab_in_id_order(nlohmann::json::array()));
}

}  // namespace
}  // namespace rev::models
