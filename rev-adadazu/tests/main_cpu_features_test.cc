// The CPU feature check: what the CPU reports, what the build needs, and the
// line that refuses a CPU.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "main/cpu_features.h"

namespace rev {
namespace {

// The kernel's view of the CPU: /proc/cpuinfo's flags (it hides AVX and
// AVX-512 when the OS does not save their registers).
std::set<std::string> cpuinfo_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Only the first flags line is used, so the result describes the first processor listed.
    if (!line.starts_with("flags")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags;
  }
  // Reached when the file cannot be opened or has no flags line. The caller rejects an empty set,
  // since otherwise each feature would seem to be absent.
  return {};
}

TEST(CpuFeaturesTest, PresentFeaturesMatchTheKernelsView) {
  const std::set<std::string> flags = cpuinfo_flags();
  ASSERT_FALSE(flags.empty());
  // Some kernel names differ from the feature names: SSE3 is listed as pni, and LZCNT is covered
  // by abm.
  const struct {
    uint32_t feature;
    const char* flag;
  } rows[] = {
      {kCpuSse3, "pni"},          {kCpuSsse3, "ssse3"},          {kCpuSse41, "sse4_1"},
      {kCpuSse42, "sse4_2"},      {kCpuPopcnt, "popcnt"},        {kCpuAvx, "avx"},
      {kCpuAvx2, "avx2"},         {kCpuFma, "fma"},              {kCpuF16c, "f16c"},
      {kCpuBmi1, "bmi1"},         {kCpuBmi2, "bmi2"},            {kCpuLzcnt, "abm"},
      {kCpuMovbe, "movbe"},       {kCpuAvxVnni, "avx_vnni"},     {kCpuAvx512f, "avx512f"},
      {kCpuAvx512bw, "avx512bw"}, {kCpuAvx512dq, "avx512dq"},    {kCpuAvx512vl, "avx512vl"},
      {kCpuAvx512cd, "avx512cd"}, {kCpuAvx512vnni, "avx512_vnni"}, {kCpuAvx512bf16, "avx512_bf16"},
      {kCpuAvx512vbmi, "avx512vbmi"},
  };
  const uint32_t present = present_cpu_features();
  for (const auto& row : rows) {
    // Fails in both directions, for a feature reported without the kernel's flag and for a flag
    // whose feature is not reported.
    EXPECT_EQ((present & row.feature) != 0, flags.contains(row.flag)) << row.flag;
  }
}

TEST(CpuFeaturesTest, BuildNeedsX8664V3AndNoMore) {
  const uint32_t v3 = kCpuSse3 | kCpuSsse3 | kCpuSse41 | kCpuSse42 | kCpuPopcnt | kCpuAvx |
                      kCpuAvx2 | kCpuFma | kCpuF16c | kCpuBmi1 | kCpuBmi2 | kCpuLzcnt | kCpuMovbe;
#ifdef REV_NATIVE_BUILD
  // A native build follows the machine it was built on, so within the v3 set it must need exactly
  // what this CPU has.
  EXPECT_EQ(compiled_cpu_features() & v3, present_cpu_features() & v3);
#else
  // Exact equality, so a compiler option that adds a feature beyond v3 fails as well as one that
  // drops a feature.
  EXPECT_EQ(compiled_cpu_features(), v3);
#endif
  // Leaves the bits that the build needs and the CPU lacks, which must be none.
  EXPECT_EQ(compiled_cpu_features() & ~present_cpu_features(), 0u)
      << "the test itself runs on this CPU";
}

TEST(CpuFeaturesTest, RefusalLineNamesWhatIsMissing) {
  char line[512];
  // The returned length leaves out the terminating NUL, so the text built from it must equal the
  // buffer read as a C string.
  const size_t n = format_missing_cpu_line(kCpuAvx2 | kCpuFma | kCpuAvx512f, line, sizeof line);
  const std::string text(line, n);
  EXPECT_EQ(text, line);
  EXPECT_TRUE(text.starts_with("[REV-ADADAZU] this CPU lacks AVX2, FMA, AVX512F: ")) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;

  // With 20 bytes, 19 characters and the NUL fit. The return value is the 19 characters kept, not
  // the length of the full line as snprintf would give.
  char small[20];
  EXPECT_EQ(format_missing_cpu_line(kCpuAvx2, small, sizeof small), sizeof small - 1);
  EXPECT_EQ(std::string(small), "[REV-ADADAZU] this ");

  EXPECT_STREQ(cpu_feature_name(kCpuF16c), "F16C");
  // A name belongs to a single feature bit, so two bits together give the placeholder.
  EXPECT_STREQ(cpu_feature_name(kCpuAvx | kCpuAvx2), "?");
}

}  // namespace
}  // namespace rev
