// Cost of the offline run's analysis side. On the fixture set laid end to
// end (about 60 s, with the run's 2 s / 1 s padding) it replays what the
// WAV run does per 100 ms chunk except decoding: gain control, bus push,
// Analyzer::tick (frame level, VAD over the 1.024 s window, calibration,
// segmentation, dispatch), with the posted jobs thrown away. It compares
// that with the VAD model alone run as often on 16384 samples, and prints
// the ratio.
//
// Helper modes for bench/wav_bench.sh and bench/session_bench.sh:
//   runtime_bench --write-input PATH   writes the concatenated fixtures as a
//                                      16 kHz mono 16-bit WAV file
//   runtime_bench --write-live-input DIR [pauses]
//                                      writes what the live session bench
//                                      plays (see write_live_input)
//   runtime_bench --write-switch-input DIR
//                                      writes what the device switch bench
//                                      plays (see write_switch_input)
//   runtime_bench --write-long-input PATH MINUTES
//                                      writes MINUTES copies of one minute of
//                                      fixtures and silence (see minute_block)
//   runtime_bench --write-noise PATH SECONDS DBFS
//                                      writes white noise of that RMS as a
//                                      16 kHz mono 16-bit WAV file
//   runtime_bench --vad-paced SECONDS  the VAD alone ten times a second
//                                      (see vad_paced)
//   runtime_bench --measure LOG CMD ARGS
//                                      runs CMD with its output sent to LOG and
//                                      prints its wall time, CPU time, peak
//                                      resident memory and exit status
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "../tests/support/engine_test_support.h"
#include "../tests/support/test_audio.h"
#include "agc/agc.h"
#include "ring/audio_bus.h"
#include "mailbox/mailbox.h"
#include "runtime/analyzer.h"

namespace rev {
namespace {

constexpr size_t kRate = 16000;
constexpr double kTargetSeconds = 60.0;

// The speech fixtures one after another with 0.5 s of silence between,
// repeated until about a minute is reached.
std::vector<float> concatenated_fixtures() {
  const char* files[] = {"ko_toby.wav",      "ko_sunflower_mislabelled.wav", "ko_meeting.wav",
                         "en_report.wav",    "en_meeting.wav",               "ko_two_utterances.wav",
                         "ko_then_en_8s.wav"};
  std::vector<float> all;
  while (all.size() < kTargetSeconds * kRate) {
    for (const char* file : files) {
      const std::vector<float> s = testing::read_wav(testing::data_path(file));
      all.insert(all.end(), s.begin(), s.end());
      all.insert(all.end(), kRate / 2, 0.0f);
      if (all.size() >= kTargetSeconds * kRate) break;
    }
  }
  return all;
}

// As the WAV run feeds it: 2 s of zeros, the audio, 1 s of zeros.
const std::vector<float>& padded_input() {
  static const std::vector<float> input = [] {
    std::vector<float> in(2 * kRate, 0.0f);
    const std::vector<float> audio = concatenated_fixtures();
    in.insert(in.end(), audio.begin(), audio.end());
    in.insert(in.end(), kRate, 0.0f);
    return in;
  }();
  return input;
}

size_t tick_count() { return (padded_input().size() + 1599) / 1600; }

VadModel load_vad() {
  testing::quiet_library_logs();
  whisper_vad_context_params params{};
  params.n_threads = 1;
  return VadModel(whisper_vad_init_from_file_with_params(testing::vad_path().c_str(), params));
}

void BM_AnalysisReplay(benchmark::State& state) {
  const std::vector<float>& input = padded_input();
  size_t jobs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bus = AudioBus::create(AudioBus::kSessionSeconds);
    auto mailbox = std::make_shared<Mailbox>();
    Analyzer analyzer(Out(), bus, mailbox, load_vad(), "wav");
    audio::Agc agc(kRate, audio::AgcConfig{});
    std::vector<float> chunk;
    state.ResumeTiming();
    for (size_t at = 0; at < input.size(); at += 1600) {
      const size_t n = std::min<size_t>(1600, input.size() - at);
      chunk.assign(input.begin() + at, input.begin() + at + n);
      for (size_t b = 0; b < n; b += 320) {
        agc.process(std::span<float>(chunk).subspan(b, std::min<size_t>(320, n - b)));
      }
      bus->store_gain(agc.gain());
      bus->push(chunk);
      analyzer.tick();
      while (mailbox->take()) ++jobs;
    }
    analyzer.flush();
    while (mailbox->take()) ++jobs;
  }
  state.counters["ticks"] = static_cast<double>(tick_count());
  state.counters["jobs"] = benchmark::Counter(static_cast<double>(jobs),
                                              benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AnalysisReplay)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);

void BM_VadAlone(benchmark::State& state) {
  const VadModel vad = load_vad();
  const std::vector<float>& input = padded_input();
  const std::span<const float> window(input.data() + 2 * kRate, 16384);
  const size_t ticks = tick_count();
  for (auto _ : state) {
    for (size_t i = 0; i < ticks; ++i) {
      benchmark::DoNotOptimize(
          whisper_vad_detect_speech(vad.get(), window.data(), static_cast<int>(window.size())));
    }
  }
  state.counters["ticks"] = static_cast<double>(ticks);
}
BENCHMARK(BM_VadAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);

// Console output plus the analysis-to-VAD ratio of the medians at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median) continue;
      Times& t = times_[run.run_name.function_name];
      t.real = run.GetAdjustedRealTime();
      t.cpu = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto a = times_.find("BM_AnalysisReplay");
    const auto v = times_.find("BM_VadAlone");
    if (a == times_.end() || v == times_.end() || v->second.cpu <= 0) return;
    std::printf("audio %.1fs, %zu ticks\n", padded_input().size() / double(kRate), tick_count());
    std::printf("analysis / VAD alone (medians): real %.3f, cpu %.3f (goal: at most 1.2)\n",
                a->second.real / v->second.real, a->second.cpu / v->second.cpu);
  }

 private:
  struct Times {
    double real = 0, cpu = 0;
  };
  std::map<std::string, Times> times_;
};

bool write_wav16(const std::string& path, const std::vector<float>& audio) {
  std::vector<short> pcm(audio.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    const float clamped = std::clamp(audio[i], -1.0f, 32767.0f / 32768.0f);
    pcm[i] = static_cast<short>(std::lround(clamped * 32768.0f));
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  sf_close(file);
  return true;
}

int write_input(const char* path) {
  const std::vector<float> audio = concatenated_fixtures();
  if (!write_wav16(path, audio)) return 1;
  std::printf("%.1f\n", audio.size() / double(kRate));
  return 0;
}

// A faint room noise over the whole buffer (about -77 dBFS, far below any
// speech gate), the same every time.
void add_room_noise(std::vector<float>& audio) {
  uint32_t seed = 12345;
  for (float& x : audio) {
    seed = seed * 1664525u + 1013904223u;
    x += 0.0005f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
  }
}

// One minute exactly: each speech fixture once with 2 s of silence after
// it, then silence to the end of the minute.
std::vector<float> minute_block() {
  const char* files[] = {"ko_toby.wav",   "en_report.wav",         "ko_meeting.wav",
                         "en_meeting.wav", "ko_sunflower_mislabelled.wav", "ko_two_utterances.wav",
                         "ko_then_en_8s.wav"};
  constexpr size_t kMinute = 60 * kRate;
  std::vector<float> block;
  for (const char* file : files) {
    const std::vector<float> s = testing::read_wav(testing::data_path(file));
    if (block.size() + s.size() + 2 * kRate > kMinute) break;
    block.insert(block.end(), s.begin(), s.end());
    block.insert(block.end(), 2 * kRate, 0.0f);
  }
  block.resize(kMinute, 0.0f);
  return block;
}

// `minutes` copies of minute_block, under room noise, so runs of different
// lengths differ only in how often the same minute comes.
int write_long_input(const char* path, int minutes) {
  if (minutes < 1) return 1;
  const std::vector<float> block = minute_block();
  std::vector<float> audio;
  audio.reserve(block.size() * static_cast<size_t>(minutes));
  for (int i = 0; i < minutes; ++i) audio.insert(audio.end(), block.begin(), block.end());
  add_room_noise(audio);
  if (!write_wav16(path, audio)) return 1;
  std::printf("%.1f\n", audio.size() / double(kRate));
  return 0;
}

// What the live session bench plays: 20 s without speech, then the
// single-utterance fixtures with 2 s between them until at least 60 s of
// speech and pauses, then 3 s more; all over a faint room noise (about
// -77 dBFS, far below any speech gate). Writes DIR/live.raw for a 48 kHz
// stereo S16 test microphone and DIR/live.wav (16 kHz mono) for the WAV
// run, and prints the layout in seconds: "quiet 0 20", "speech 20 E" and
// one "utterance END" line per utterance, END being its last clearly
// audible sample (above 0.02 of full scale). With `pauses`, the speaker
// pauses once inside every utterance: 0.45 s of silence goes in at the
// quietest 50 ms near its middle, long enough for the utterance's tail to
// be complete and short of the hangover, so the utterance goes on.
int write_live_input(const std::string& dir, bool pauses) {
  constexpr double kQuiet = 20.0, kPause = 2.0, kSpeech = 60.0, kTail = 3.0;
  const char* files[] = {"ko_toby.wav", "en_report.wav", "ko_meeting.wav", "en_meeting.wav",
                         "ko_sunflower_mislabelled.wav"};
  std::vector<float> audio(static_cast<size_t>(kQuiet * kRate), 0.0f);
  std::vector<double> ends;
  while (audio.size() < (kQuiet + kSpeech) * kRate) {
    for (const char* file : files) {
      std::vector<float> s = testing::read_wav(testing::data_path(file));
      if (pauses) {
        constexpr size_t kWin = kRate / 20;
        size_t at = s.size() / 2;
        double quietest = 1e30;
        for (size_t from = s.size() / 3; from + kWin < 2 * s.size() / 3; from += kWin / 2) {
          double energy = 0.0;
          for (size_t i = from; i < from + kWin; ++i) energy += double(s[i]) * s[i];
          if (energy < quietest) quietest = energy, at = from + kWin / 2;
        }
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<size_t>(0.45 * kRate),
                 0.0f);
      }
      size_t last = 0;
      for (size_t i = 0; i < s.size(); ++i) {
        if (std::abs(s[i]) > 0.02f) last = i;
      }
      ends.push_back(static_cast<double>(audio.size() + last) / kRate);
      audio.insert(audio.end(), s.begin(), s.end());
      audio.insert(audio.end(), static_cast<size_t>(kPause * kRate), 0.0f);
      if (audio.size() >= (kQuiet + kSpeech) * kRate) break;
    }
  }
  const double speech_end = static_cast<double>(audio.size()) / kRate;
  audio.insert(audio.end(), static_cast<size_t>(kTail * kRate), 0.0f);
  add_room_noise(audio);
  if (!write_wav16(dir + "/live.wav", audio)) return 1;
  const std::vector<float> at48 = testing::convert_rate(audio, kRate, 48000);
  testing::write_raw(dir + "/live.raw", testing::to_s16_frames(at48, 2));
  std::printf("quiet 0 %.3f\nspeech %.3f %.3f\n", kQuiet, kQuiet, speech_end);
  for (double end : ends) std::printf("utterance %.3f\n", end);
  return 0;
}

// White noise with an RMS of `dbfs` (uniform samples), the same every time.
int write_noise(const std::string& path, double seconds, double dbfs) {
  if (!(seconds > 0)) return 1;
  const float amplitude = static_cast<float>(std::pow(10.0, dbfs / 20.0) * std::sqrt(3.0));
  std::vector<float> audio(static_cast<size_t>(seconds * kRate));
  uint32_t seed = 54321;
  for (float& x : audio) {
    seed = seed * 1664525u + 1013904223u;
    x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return write_wav16(path, audio) ? 0 : 1;
}

// The VAD model alone at the analyser's pace: on 16384 samples ten times a
// second on a deadline schedule, for `seconds`. Prints the CPU time of the
// process per second of that ("vad_cpu_per_s=... calls=...").
int vad_paced(double seconds) {
  const VadModel vad = load_vad();
  const std::vector<float>& input = padded_input();
  const std::span<const float> window(input.data() + 2 * kRate, 16384);
  auto cpu_now = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
  };
  const int calls = static_cast<int>(seconds * 10);
  const double cpu_start = cpu_now();
  auto deadline = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    whisper_vad_detect_speech(vad.get(), window.data(), static_cast<int>(window.size()));
    deadline += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(deadline);
  }
  std::printf("vad_cpu_per_s=%.6f calls=%d\n", (cpu_now() - cpu_start) / seconds, calls);
  return 0;
}

int measure(const char* log, char** argv) {
  const int out = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "cannot write %s\n", log);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(out);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  std::printf("wall_s=%.3f cpu_s=%.3f maxrss_kib=%ld status=%d\n", wall.count(),
              seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

// What the device switch bench plays: 3 s without speech, then six
// single-utterance fixtures with 2.5 s between them, over a faint room
// noise. Writes DIR/switch.raw for a 48 kHz stereo S16 test microphone and
// DIR/switch.wav (16 kHz mono) for a sound server, and prints one
// "utterance START END FILE" line per utterance, in seconds from the start,
// START and END being its first and last clearly audible samples (above
// 0.02 of full scale).
int write_switch_input(const std::string& dir) {
  constexpr double kLead = 3.0, kPause = 2.5;
  const char* files[] = {"ko_meeting.wav", "en_report.wav", "ko_sunflower_mislabelled.wav",
                         "en_meeting.wav", "ko_meeting.wav", "en_report.wav"};
  std::vector<float> audio(static_cast<size_t>(kLead * kRate), 0.0f);
  std::string layout;
  for (const char* file : files) {
    const std::vector<float> s = testing::read_wav(testing::data_path(file));
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (std::abs(s[i]) > 0.02f) first = std::min(first, i), last = i;
    }
    char line[128];
    std::snprintf(line, sizeof line, "utterance %.3f %.3f %s\n",
                  static_cast<double>(audio.size() + first) / kRate,
                  static_cast<double>(audio.size() + last) / kRate, file);
    layout += line;
    audio.insert(audio.end(), s.begin(), s.end());
    audio.insert(audio.end(), static_cast<size_t>(kPause * kRate), 0.0f);
  }
  add_room_noise(audio);
  if (!write_wav16(dir + "/switch.wav", audio)) return 1;
  const std::vector<float> at48 = testing::convert_rate(audio, kRate, 48000);
  testing::write_raw(dir + "/switch.raw", testing::to_s16_frames(at48, 2));
  std::fputs(layout.c_str(), stdout);
  return 0;
}

}  // namespace
}  // namespace rev

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-input") == 0) return rev::write_input(argv[2]);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write-live-input") == 0) {
    return rev::write_live_input(argv[2], argc == 4 && std::strcmp(argv[3], "pauses") == 0);
  }
  if (argc == 3 && std::strcmp(argv[1], "--write-switch-input") == 0) {
    return rev::write_switch_input(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--write-long-input") == 0) {
    return rev::write_long_input(argv[2], std::atoi(argv[3]));
  }
  if (argc == 5 && std::strcmp(argv[1], "--write-noise") == 0) {
    return rev::write_noise(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  }
  if (argc == 3 && std::strcmp(argv[1], "--vad-paced") == 0) {
    return rev::vad_paced(std::atof(argv[2]));
  }
  if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) return rev::measure(argv[2], argv + 3);
  benchmark::Initialize(&argc, argv);
  rev::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
