// The offline WAV run of the built program, driven through pipes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/damaged_models.h"
#include "support/process_runner.h"

namespace rev {
namespace {

using nlohmann::json;
using testing::ExitStatus;
using testing::Process;
using testing::RunResult;

const std::string kData = REV_TEST_DATA_DIR;
const std::string kModel = kData + "/micro-whisper.bin";
const std::string kVad = kData + "/silero-vad-v6.2.0.ggml.bin";
const ExitStatus kExit0{0, {}};
// Status of a run whose WAV file cannot be opened or has the wrong rate or channel count.
const ExitStatus kExit2{2, {}};
// Status of a run whose speech or VAD model is missing or does not load.
const ExitStatus kExit3{3, {}};
constexpr testing::Ms kRunTimeout{120000};

// The order of the fixed arguments matters: other tests replace the model path at index 3 and the
// VAD path at index 5. Extra arguments therefore go at the end, where they shift neither.
testing::ProcessOptions wav_run(const std::string& wav, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--wav", wav, "--model", kModel, "--vad", kVad};
  args.insert(args.end(), extra.begin(), extra.end());
  return {.program = REV_BINARY, .args = std::move(args), .unset_env = {"TOVI_STT_DUMP"}};
}

// Turns a failed start into an exception, which gtest reports as a failure of the test, so callers
// can use the process without checking it.
Process start(const testing::ProcessOptions& options) {
  auto process = Process::start(options);
  if (!process) throw std::runtime_error(process.error());
  return std::move(*process);
}

// Runs the programs a few at a time: each decodes on several threads, so
// more at once would only crowd the machine.
std::vector<RunResult> run_batched(const std::vector<testing::ProcessOptions>& options) {
  // `hardware_concurrency` may return 0 when the number is unknown.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // A quarter of the cores: 16 give batches of 4. With 2 cores the division gives 0, and the lower
  // bound of 1 keeps the loop below from standing still.
  const size_t batch = std::max<size_t>(1, cores / 4);
  std::vector<RunResult> runs;
  for (size_t first = 0; first < options.size(); first += batch) {
    std::vector<Process> running;
    for (size_t i = first; i < std::min(options.size(), first + batch); ++i) {
      running.push_back(start(options[i]));
    }
    // Finished in the order they were started, so result i belongs to option i. The callers rely
    // on that to match runs with their cases. A slow run holds up the next batch, not just its own
    // slot.
    for (Process& p : running) runs.push_back(p.finish(kRunTimeout));
  }
  return runs;
}

// Parses each terminated line as one JSON value. A line that is not JSON throws and so fails the
// test.
std::vector<json> events_of(const std::string& out) {
  std::vector<json> events;
  size_t begin = 0;
  for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', begin)) {
    events.push_back(json::parse(out.substr(begin, nl - begin)));
    begin = nl + 1;
  }
  // `begin` stands just after the last newline, so it equals the size only if nothing follows it.
  // Empty output passes.
  EXPECT_EQ(begin, out.size()) << "unterminated last line";
  return events;
}

// Picks the events of one kind and keeps their order, which `finals_checked` depends on.
std::vector<json> tagged(const std::vector<json>& events, const std::string& tag) {
  std::vector<json> picked;
  for (const json& e : events) {
    if (e["event"] == tag) picked.push_back(e);
  }
  return picked;
}

// 16-bit samples of a fixture, as stored.
struct Pcm {
  // Interleaved if there are several channels, so the size is frames times channels and equals the
  // frame count only for mono files.
  std::vector<short> samples;
  int rate = 0;
};

Pcm read_pcm(const std::string& path) {
  // libsndfile wants the format field to be zero when a file is opened for reading, hence the
  // empty braces.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("cannot read " + path);
  Pcm pcm{std::vector<short>(static_cast<size_t>(info.frames * info.channels)), info.samplerate};
  sf_read_short(file, pcm.samples.data(), static_cast<sf_count_t>(pcm.samples.size()));
  sf_close(file);
  return pcm;
}

// Writes 16-bit samples into a file of another rate, channel count or sample type. libsndfile
// converts to the type given in `format`, but nothing is resampled: `rate` only changes what the
// header says.
void write_pcm(const std::string& path, int format, int rate, int channels,
               const std::vector<short>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  // The count is in samples, not frames, so for stereo it has to be a multiple of two.
  sf_write_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
  sf_close(file);
}

// A 16 kHz mono float file of `samples`, given in 16-bit units, with the
// sample at `at` set to `odd`.
void write_float_with(const std::string& path, const std::vector<short>& samples, size_t at,
                      float odd) {
  std::vector<float> floats;
  // Maps 16-bit units to the range from -1 to just below 1: 16384 becomes 0.5 and -32768 becomes
  // -1.
  for (short s : samples) floats.push_back(s / 32768.0f);
  // `at()` throws when the recording is shorter than the position, so the odd sample cannot
  // silently be left out.
  floats.at(at) = odd;
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  sf_write_float(file, floats.data(), static_cast<sf_count_t>(floats.size()));
  sf_close(file);
}

// Milliseconds into the file of its first clearly audible sample.
uint64_t speech_onset_ms(const Pcm& pcm) {
  // Takes the file as 16 kHz mono and does not look at its rate: a first loud sample at index 8000
  // gives 500 ms. Either sign counts, and a file with no sample above the threshold gives 0.
  for (size_t i = 0; i < pcm.samples.size(); ++i) {
    if (std::abs(pcm.samples[i]) > 655) return i * 1000 / 16000;  // 0.02 of full scale
  }
  return 0;
}

// Looks an entry up by file name and returns a copy, as the parsed document goes away with the
// loop. An unknown name throws, so a misspelt fixture does not pass as one without speech.
json fixture_entry(const std::string& file) {
  std::ifstream in(kData + "/fixtures.json");
  for (const json& entry : json::parse(in)) {
    if (entry["file"] == file) return entry;
  }
  throw std::runtime_error("no fixture " + file);
}

// Transcripts per utterance, in order: interims, then exactly one final.
// Returns the final events.
std::vector<json> finals_checked(const std::vector<json>& events) {
  std::vector<json> finals;
  // Starts at 0, so the first utterance needs an id of at least 1. Later ids have to grow but may
  // skip numbers.
  uint32_t current = 0;
  // True while no utterance is open. Ids 1, 1 (final), 2 (final) pass. With 1, 2 (final) the
  // second line fails, since utterance 1 is still open when 2 appears.
  bool closed = true;
  for (const json& t : tagged(events, "transcript")) {
    const uint32_t id = t["utteranceId"];
    if (closed) {
      EXPECT_GT(id, current) << t;
      current = id;
      closed = false;
    }
    EXPECT_EQ(id, current) << "a transcript of another utterance before the final: " << t;
    if (t["isFinal"] == true) {
      finals.push_back(t);
      closed = true;
    }
  }
  // Catches an utterance that has interims but no final when the output ends.
  EXPECT_TRUE(closed) << "utterance " << current << " never got its final";
  return finals;
}

// The reported length is that of the file plus 48000 samples, 3 s at 16 kHz: an empty file gives
// 3.0 and one of 64000 samples gives 7.0. The time taken depends on the machine, so only its form
// is checked.
void expect_speed_line(const std::string& err, size_t file_samples) {
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m,
                                std::regex(R"(\[REV-ADADAZU\] processed (\d+\.\d)s of audio in \d+\.\d\ds\n)")))
      << err;
  char want[32];
  std::snprintf(want, sizeof want, "%.1f", (file_samples + 48000) / 16000.0);
  EXPECT_EQ(m[1], want);
}

std::vector<std::string> texts(const std::vector<json>& finals) {
  std::vector<std::string> out;
  for (const json& f : finals) out.push_back(f["text"]);
  return out;
}

// Every fixture gives the final transcripts it was made for, in its
// language, about 2 s (the leading padding) after the speech in the file.
class FixtureRun : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureRun, GivesItsTranscripts) {
  const std::string file = GetParam();
  const json entry = fixture_entry(file);
  const std::string path = kData + "/" + file;
  // For this one file the languages are set here, both on the command line and in the check per
  // utterance, and the entry's `lang` is not used.
  const bool two_languages = file == "ko_then_en_8s.wav";
  const std::string languages = two_languages ? "ko,en" : entry["lang"].get<std::string>();
  const RunResult run =
      start(wav_run(path, {"--languages", languages, "--mode", "fast"})).finish(kRunTimeout);
  ASSERT_EQ(run.status, kExit0) << run.err;
  const std::vector<json> events = events_of(run.out);

  ASSERT_FALSE(events.empty());
  // JSON objects compare by key and value, so the order of the members does not matter here. The
  // null members do have to be present.
  EXPECT_EQ(events[0], (json{{"event", "state"}, {"state", "listening"}, {"deviceName", "wav"},
                             {"message", nullptr}, {"code", nullptr}}));
  const auto levels = tagged(events, "level");
  // Without this check a run that sent no level at all would pass the range test in the loop.
  ASSERT_FALSE(levels.empty());
  for (const json& level : levels) {
    EXPECT_GE(level["rms"].get<double>(), 0.0);
    EXPECT_LE(level["rms"].get<double>(), 1.0);
  }

  std::vector<std::string> want = entry["expected_segments"];
  // For this file the text given here replaces the list in `fixtures.json`.
  if (file == "ko_toby.wav") want = {"TOVI가 회의 내용을 정리했습니다."};
  const std::vector<json> finals = finals_checked(events);
  EXPECT_EQ(texts(finals), want) << run.err;

  const Pcm pcm = read_pcm(path);
  // A fixture may expect no transcript at all, and then there is no start time to compare.
  if (!finals.empty()) {
    EXPECT_EQ(finals[0]["utteranceId"], 1);
    const int64_t first = finals[0]["startMs"];
    // Event times include the 2000 ms of padding: speech 300 ms into the file is expected at 2300,
    // and any start from 1800 to 2800 passes.
    const int64_t onset = 2000 + static_cast<int64_t>(speech_onset_ms(pcm));
    EXPECT_NEAR(first, onset, 500) << "speech in the file at " << onset - 2000 << "ms";
  }
  for (size_t i = 0; i < finals.size(); ++i) {
    // In the mixed file the first utterance has to be Korean and any later one English.
    const std::string language = two_languages ? (i == 0 ? "ko" : "en") : entry["lang"];
    EXPECT_EQ(finals[i]["language"], language) << finals[i];
  }
  if (file == "silence_4s.wav") {
    const json silent = {{"event", "state"},
                         {"state", "listening"},
                         {"deviceName", "wav"},
                         {"message", "microphone delivers digital silence"},
                         {"code", "mic_silent"}};
    // Exactly one: the warning has to come during the silence but must not repeat as the silence
    // goes on.
    EXPECT_EQ(std::count(events.begin(), events.end(), silent), 1);
  }
  // The sample count serves as the length because the program takes mono files only.
  expect_speed_line(run.err, pcm.samples.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRun,
                         ::testing::Values("ko_toby.wav", "ko_sunflower_mislabelled.wav",
                                           "ko_meeting.wav", "en_report.wav", "en_meeting.wav",
                                           "ko_two_utterances.wav", "silence_4s.wav",
                                           "ko_then_en_8s.wav", "white_noise_3s.wav"),
                         [](const auto& info) {
                           // Test names may not hold a dot, and underscores are best avoided, so
                           // "ko_then_en_8s.wav" becomes "kothenen8s". The results have to stay
                           // unique, or gtest refuses the suite.
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           std::erase(name, '_');
                           return name;
                         });

// In the default (accurate) mode, the user's fixed word restores what the
// model mishears.
TEST(WavRunTest, FixedWordRestoresTheMislabelledWord) {
  // Neither `--languages` nor `--mode` is given, so this run goes through the program's defaults,
  // unlike the fixture runs above.
  const RunResult run =
      start(wav_run(kData + "/ko_sunflower_mislabelled.wav", {"--fixed", "해바라기"}))
          .finish(kRunTimeout);
  ASSERT_EQ(run.status, kExit0) << run.err;
  EXPECT_EQ(texts(finals_checked(events_of(run.out))),
            std::vector<std::string>{"해바라기를 창가에 두었습니다."})
      << run.err;
  EXPECT_NE(run.err.find("backend=cpu gpu=false warm-up "), std::string::npos) << run.err;
}

// The prompt reaches the recogniser: steered by a prompt of meeting terms,
// the test model leaves words of this sentence out.
TEST(WavRunTest, PromptSteersTheRecogniser) {
  const RunResult run = start(wav_run(kData + "/ko_meeting.wav",
                                      {"--languages", "ko", "--mode", "fast", "--prompt",
                                       "회의록, 예산안, 결산"}))
                            .finish(kRunTimeout);
  ASSERT_EQ(run.status, kExit0) << run.err;
  const std::vector<std::string> finals = texts(finals_checked(events_of(run.out)));
  ASSERT_EQ(finals.size(), 1u) << run.err;
  // Checked apart from the comparison below, because an empty text would differ from the
  // unprompted one too and pass for an effect of the prompt.
  EXPECT_FALSE(finals[0].empty()) << run.err;
  const std::vector<std::string> unprompted = fixture_entry("ko_meeting.wav")["expected_segments"];
  EXPECT_NE(finals, unprompted) << run.err;
}

// Gives each test an empty directory for the files it makes and removes it afterwards.
class WavInputTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's files.
    dir = ::testing::TempDir() + "wav-run-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Only builds the path. The file need not exist, which the cases with missing files make use of.
  std::string at(const std::string& name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};

// Unusable and unusual inputs. All runs go at once.
TEST_F(WavInputTable, StatusAndMessagePerInput) {
  const std::string twin = kData + "/en_report.wav";
  const Pcm pcm = read_pcm(twin);
  std::vector<short> stereo;
  // Each sample goes in twice, once per channel: a, b becomes a, a, b, b.
  for (short s : pcm.samples) stereo.insert(stereo.end(), {s, s});
  // The same samples under a header that says 48 kHz, enough to have the file refused for its
  // rate.
  write_pcm(at("48k.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, pcm.samples);
  write_pcm(at("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, stereo);
  write_pcm(at("pcm24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 16000, 1, pcm.samples);
  write_pcm(at("pcm32.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_32, 16000, 1, pcm.samples);
  write_pcm(at("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, pcm.samples);
  write_pcm(at("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, {});
  // One infinite or NaN sample half a second in.
  const Pcm korean = read_pcm(kData + "/ko_meeting.wav");
  write_float_with(at("inf.wav"), korean.samples, 8000, std::numeric_limits<float>::infinity());
  write_float_with(at("nan.wav"), korean.samples, 8000, std::numeric_limits<float>::quiet_NaN());
  std::filesystem::copy_file(twin, at("cut_header.wav"));
  // 30 bytes are fewer than the 44 of a plain WAV header, so the cut falls inside the header
  // itself.
  std::filesystem::resize_file(at("cut_header.wav"), 30);
  std::filesystem::copy_file(twin, at("cut_sample.wav"));
  // One byte is missing at the end, which the run has to put up with and still decode the whole
  // sentence.
  std::filesystem::resize_file(at("cut_sample.wav"), std::filesystem::file_size(twin) - 1);
  std::ofstream(at("text.wav")) << "just some text, no RIFF header at all\n";

  const std::string report = "Please send me the report by Friday.";
  const std::string meeting = "내일 아침 아홉 시에 팀 회의를 시작합니다.";
  const std::vector<std::string> korean_fast = {"--languages", "ko", "--mode", "fast"};
  struct Case {
    std::string name;
    testing::ProcessOptions options;
    ExitStatus status;
    std::string message;     // a whole diagnostic line that must appear
    std::string transcript;  // the one final text of a run that decodes
  };
  // An empty `message` is not checked. A message is searched for directly after the program's tag
  // and may be just the start of a line: "cannot open wav: " accepts any reason after it. In a run
  // with status 0, an empty `transcript` means that no final may appear. The 24-bit, 32-bit and
  // float files come from the same recording, so they share one expected text.
  std::vector<Case> cases = {
      {"missing", wav_run(at("missing.wav")), kExit2,
       "cannot open wav: No such file or directory", ""},
      {"text", wav_run(at("text.wav")), kExit2, "cannot open wav: ", ""},
      {"cut header", wav_run(at("cut_header.wav")), kExit2, "cannot open wav: ", ""},
      {"48 kHz", wav_run(at("48k.wav")), kExit2, "wav must be 16kHz mono", ""},
      {"stereo", wav_run(at("stereo.wav")), kExit2, "wav must be 16kHz mono", ""},
      {"24-bit", wav_run(at("pcm24.wav"), {"--languages", "en", "--mode", "fast"}), kExit0, "",
       report},
      {"32-bit", wav_run(at("pcm32.wav"), {"--languages", "en", "--mode", "fast"}), kExit0, "",
       report},
      {"float", wav_run(at("float.wav"), {"--languages", "en", "--mode", "fast"}), kExit0, "",
       report},
      {"cut sample", wav_run(at("cut_sample.wav"), {"--languages", "en", "--mode", "fast"}),
       kExit0, "", report},
      {"empty", wav_run(at("empty.wav")), kExit0, "processed 3.0s of audio in ", ""},
      {"float +inf", wav_run(at("inf.wav"), korean_fast), kExit0, "", meeting},
      {"float NaN", wav_run(at("nan.wav"), korean_fast), kExit0, "", meeting},
  };
  testing::ProcessOptions no_model = wav_run(at("missing.wav"));
  // Index 3 is the model path in the list that `wav_run` builds. The WAV file is missing too, so
  // the status shows which of the two is checked first.
  no_model.args[3] = at("no-model.bin");
  cases.push_back({"no model, no wav", no_model, kExit3,
                   "ModelMissing: model file not found: " + at("no-model.bin"), ""});

  std::vector<testing::ProcessOptions> options;
  for (const Case& c : cases) options.push_back(c.options);
  const std::vector<RunResult> runs = run_batched(options);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const RunResult& run = runs[i];
    EXPECT_EQ(run.status, c.status) << run.err;
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find("[REV-ADADAZU] " + c.message), std::string::npos) << run.err;
    }
    if (c.status == kExit2) {
      // Refused only after the models were loaded and warmed up; no event.
      const size_t warm = run.err.find("backend=cpu gpu=false warm-up ");
      EXPECT_NE(warm, std::string::npos) << run.err;
      EXPECT_LT(warm, run.err.find(c.message)) << run.err;
      EXPECT_EQ(run.out, "");
    }
    if (c.status == kExit3) {
      // The model problem has to end the run before the WAV file is even tried.
      EXPECT_EQ(run.err.find("cannot open wav"), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
    if (c.status == kExit0) {
      const auto finals = finals_checked(events_of(run.out));
      if (c.transcript.empty()) {
        // An empty file is a valid run that reports 3.0 s of audio, but it must not make up any
        // speech.
        EXPECT_TRUE(finals.empty()) << run.out;
      } else {
        EXPECT_EQ(texts(finals), std::vector<std::string>{c.transcript}) << run.err;
      }
    }
  }
}

// Model files that the library aborts on, throws on or takes as an empty
// model, made from the bundled models, and directories in place of files:
// each ends the run with the status of a model problem, before any event.
// All runs go at once.
TEST_F(WavInputTable, DamagedOrSwappedModelFilesEndWithTheModelStatus) {
  // Makes a copy of a model cut to `size` bytes and returns its path. The size has to stay below
  // that of the model, since `resize_file` would otherwise extend the copy with zeros.
  auto cut = [this](const std::string& from, const std::string& name, uintmax_t size) {
    std::filesystem::copy_file(from, at(name));
    std::filesystem::resize_file(at(name), size);
    return at(name);
  };
  const std::string wav = kData + "/en_report.wav";
  const std::string init_error = "ModelLoadFailed: InitError";
  const std::string vad_error = "ModelLoadFailed: vad model load failed: NullPointer";
  struct Case {
    std::string name;
    std::string model;
    std::string vad;
    std::string message;
  };
  // With the paths swapped both files are wrong, and the speech model's error is the one reported.
  // The second case has a good speech model, so the VAD model's error comes through.
  std::vector<Case> cases = {
      {"paths swapped", kVad, kModel, init_error},
      {"model as VAD model", kModel, kModel, vad_error},
  };
  // From an empty file to 204800 bytes, so that loading stops at different depths. Each length has
  // to end in the same error.
  for (uintmax_t size : {0, 4, 40, 100, 1000, 200 * 1024}) {
    const std::string name = "model-" + std::to_string(size);
    cases.push_back({name, cut(kModel, name, size), kVad, init_error});
  }
  // Read once and handed to the three functions that each build a differently damaged model from
  // it.
  const std::string model = testing::file_bytes(kModel);
  testing::write_bytes(at("five-dims"), testing::model_with_five_dims(model));
  cases.push_back({"tensor of five dimensions", at("five-dims"), kVad, init_error});
  testing::write_bytes(at("huge-tensor"), testing::model_with_overflowing_tensor(model));
  cases.push_back({"tensor whose size overflows", at("huge-tensor"), kVad, init_error});
  testing::write_bytes(at("three-heads"), testing::model_with_three_text_heads(model));
  cases.push_back({"text width that does not split into its heads", at("three-heads"), kVad,
                   init_error});
  // A directory exists as a path but is reported as a missing file, not as one that failed to
  // load. That holds for both models.
  std::filesystem::create_directory(at("folder"));
  cases.push_back({"directory as model", at("folder"), kVad,
                   "ModelMissing: model file not found: " + at("folder")});
  cases.push_back({"directory as VAD model", kModel, at("folder"),
                   "ModelMissing: model file not found: " + at("folder")});
  for (uintmax_t size : {0, 4, 40, 100}) {
    const std::string name = "vad-" + std::to_string(size);
    cases.push_back({name, kModel, cut(kVad, name, size), vad_error});
  }

  std::vector<testing::ProcessOptions> options;
  for (const Case& c : cases) {
    // The WAV file is a good one, so the model paths are the only thing that can end the run.
    testing::ProcessOptions o = wav_run(wav);
    o.args[3] = c.model;
    o.args[5] = c.vad;
    options.push_back(std::move(o));
  }
  const std::vector<RunResult> runs = run_batched(options);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const RunResult& run = runs[i];
    // A library abort would kill the process by a signal, so status 3 shows that the program
    // itself ended the run.
    EXPECT_EQ(run.status, kExit3) << run.err;
    // The newline makes this match the end of the line as well, so nothing may follow the expected
    // message.
    EXPECT_NE(run.err.find("[REV-ADADAZU] " + cases[i].message + "\n"), std::string::npos)
        << run.err;
    // The run has to stop while loading, before the models are warmed up.
    EXPECT_EQ(run.err.find("warm-up"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace rev
