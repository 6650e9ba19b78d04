// The shipped program runs on any x86-64-v3 CPU (Intel Haswell, AMD Zen and
// later), whatever the build machine has: it holds no AVX-512 or AMX
// instruction, refuses an older CPU with one clear line before anything else
// runs, and does a whole run on an emulated Haswell (qemu's user mode).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/alsa_config.h"
#include "support/process_runner.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::run_process;

const std::string kData = REV_TEST_DATA_DIR;

// Registers only AVX-512 (and AMX) code can name, in objdump's AT&T syntax:
// zmm and tmm registers, xmm/ymm16-31 and the opmask registers k0-k7.
bool names_avx512_register(std::string_view line) {
  for (size_t at = line.find('%'); at != std::string_view::npos; at = line.find('%', at + 1)) {
    const std::string_view reg = line.substr(at + 1);
    if (reg.starts_with("zmm") || reg.starts_with("tmm")) return true;
    if (reg.size() >= 2 && reg[0] == 'k' && reg[1] >= '0' && reg[1] <= '7') return true;
    if ((reg.starts_with("xmm") || reg.starts_with("ymm")) && reg.size() >= 5) {
      const int n = (reg[3] - '0') * 10 + (reg[4] - '0');
      if (reg[3] >= '1' && reg[3] <= '3' && reg[4] >= '0' && reg[4] <= '9' && n >= 16 && n <= 31) {
        return true;
      }
    }
  }
  return false;
}

// The program run under qemu's user-mode emulation of the given CPU model;
// qemu's own warnings about CPU flags it does not emulate are dropped.
testing::RunResult run_emulated(const std::string& cpu, std::vector<std::string> args,
                                testing::Ms timeout = testing::Ms(10000)) {
  args.insert(args.begin(), {"-cpu", cpu, REV_BINARY});
  auto run = run_process({.program = "/usr/bin/qemu-x86_64", .args = args,
                          .unset_env = {"TOVI_STT_DUMP"}},
                         {}, timeout);
  if (!run) throw std::runtime_error(run.error());
  std::string err;
  size_t begin = 0;
  for (size_t nl = run->err.find('\n'); nl != std::string::npos; nl = run->err.find('\n', begin)) {
    const std::string line = run->err.substr(begin, nl + 1 - begin);
    if (!line.starts_with("qemu-x86_64: warning:")) err += line;
    begin = nl + 1;
  }
  run->err = err + run->err.substr(begin);
  return *run;
}

#ifdef REV_SANITIZED
constexpr bool kEmulatable = false;  // sanitizer runtimes do not run under qemu's user mode
#else
constexpr bool kEmulatable = true;
#endif

TEST(PortableBuildTest, ProgramHoldsNoAvx512OrAmxInstruction) {
#ifdef REV_NATIVE_BUILD
  GTEST_SKIP() << "a machine-tuned build may use this machine's AVX-512";
#endif
  const std::string command = std::string("objdump -d --no-show-raw-insn '") + REV_BINARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> found;
  size_t lines = 0;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    ++lines;
    if (names_avx512_register(buffer) && found.size() < 10) found.emplace_back(buffer);
  }
  EXPECT_EQ(::pclose(pipe.release()), 0) << command;
  EXPECT_GT(lines, 10000u) << "objdump gave no disassembly";
  EXPECT_TRUE(found.empty()) << "AVX-512/AMX code, first lines:\n"
                             << ::testing::PrintToString(found);
}

TEST(PortableBuildTest, RegisterCheckKnowsAvx512Operands) {
  const char* avx512[] = {
      "  4011a0:\tvaddps %zmm1,%zmm2,%zmm3",
      "  4011a0:\ttileloadd (%rsi,%rdx,1),%tmm0",
      "  4011a0:\tvmovdqu32 %ymm1,%ymm2{%k1}",
      "  4011a0:\tvpxord %xmm16,%xmm16,%xmm16",
      "  4011a0:\tvmovaps %ymm31,(%rax)",
      "  4011a0:\tkmovw %eax,%k1",
  };
  const char* avx2[] = {
      "  4011a0:\tvfmadd231ps %ymm1,%ymm2,%ymm15",
      "  4011a0:\tvpxor %xmm1,%xmm1,%xmm1",
      "  4011a0:\tmov %rsp,%rbp",
      "  4011a0:\tvmovdqu %ymm10,0x20(%rsp)",
  };
  for (const char* line : avx512) EXPECT_TRUE(names_avx512_register(line)) << line;
  for (const char* line : avx2) EXPECT_FALSE(names_avx512_register(line)) << line;
}

TEST(PortableBuildTest, OlderCpuIsRefusedWithOneLine) {
  if (!kEmulatable) GTEST_SKIP() << "sanitizer builds do not run under qemu's user mode";
  struct Case {
    const char* cpu;
    const char* missing;
  };
  const Case cases[] = {
      {"Nehalem", "AVX, AVX2, FMA, F16C, BMI1, BMI2, LZCNT, MOVBE"},
      {"IvyBridge", "AVX2, FMA, BMI1, BMI2, LZCNT, MOVBE"},
  };
  const std::vector<std::string> modes[] = {
      {"--version"},
      {"--probe"},
      {"--wav", kData + "/ko_toby.wav", "--model", kData + "/micro-whisper.bin", "--vad",
       kData + "/silero-vad-v6.2.0.ggml.bin"},
      {},  // the host's sidecar
  };
  for (const Case& c : cases) {
    for (const auto& args : modes) {
      SCOPED_TRACE(std::string(c.cpu) + " " + ::testing::PrintToString(args));
      const auto run = run_emulated(c.cpu, args);
      EXPECT_EQ(run.status, (ExitStatus{7, {}}));
      EXPECT_EQ(run.out, "");
#ifdef REV_NATIVE_BUILD
      EXPECT_TRUE(run.err.starts_with("[REV-ADADAZU] this CPU lacks ")) << run.err;
#else
      EXPECT_EQ(run.err, std::string("[REV-ADADAZU] this CPU lacks ") + c.missing +
                             ": this build needs an x86-64-v3 processor (Intel Haswell, AMD "
                             "Zen or later)\n");
#endif
    }
  }
}

TEST(PortableBuildTest, WholeRunOnAnEmulatedHaswell) {
  if (!kEmulatable) GTEST_SKIP() << "sanitizer builds do not run under qemu's user mode";
#ifdef REV_NATIVE_BUILD
  GTEST_SKIP() << "a machine-tuned build needs this machine's instructions";
#endif
  // A short file keeps the emulated run short: the warm-up decode already
  // runs every encoder and decoder kernel, the analysis runs the VAD model.
  testing::TempDir dir;
  const std::string wav = dir.file("short.wav");
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  const std::vector<short> samples(1600, 0);
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);

  const auto run = run_emulated("Haswell-noTSX",
                                {"--wav", wav, "--model", kData + "/micro-whisper.bin", "--vad",
                                 kData + "/silero-vad-v6.2.0.ggml.bin"},
                                testing::Ms(600000));
  EXPECT_EQ(run.status, (ExitStatus{0, {}})) << run.err;
  EXPECT_NE(run.out.find("\"state\":\"listening\""), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("warm-up"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("processed 3.1s of audio"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace rev
