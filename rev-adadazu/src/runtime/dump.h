#ifndef REV_RUNTIME_DUMP_H_
#define REV_RUNTIME_DUMP_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rev {

// Name of the environment variable that switches utterance dumps on.
inline constexpr char kDumpEnv[] = "TOVI_STT_DUMP";

// TOVI_STT_DUMP is set (to anything, the empty text too).
bool dump_requested();

// The dump directory named by TOVI_STT_DUMP, created with its missing
// parents (an empty value is the working directory). Nothing when the
// variable is not set. Logs "dumping utterances to {}" on success and
// "dump dir {} cannot be created" (then nothing) on failure.
std::optional<std::filesystem::path> open_dump_dir();

// What one final decode leaves in the dump directory.
struct DumpRecord {
  uint32_t utterance = 0;
  std::string_view language;
  uint32_t voiced_ms = 0;
  uint32_t total_ms = 0;
  std::string_view raw;      // the last raw text of the decode, as it came
  std::string_view outcome;  // "accepted: {}" or "dropped: {}"
};

// "{seconds since 1970}-{utterance:04}", for the current wall-clock time (0
// before 1970).
std::string dump_base_name(uint32_t utterance);

// The text file's contents:
// "utterance {}\nlanguage {}\nvoiced {}ms / total {}ms\nraw: {}\n{}\n".
std::string dump_text(const DumpRecord& record);

// A sample as a 16-bit PCM value: clamped to [-1, 1], times 32767, truncated
// toward zero; NaN gives 0.
int16_t dump_pcm_value(float sample);

// Writes `samples` as a 16 kHz mono 16-bit PCM WAV file, replacing any file
// of that name. Returns false when the file could not be created or written.
bool write_dump_wav(const std::filesystem::path& path, std::span<const float> samples);

// Writes "{base}.wav" and "{base}.txt" into `dir`. Failures are ignored; the
// text file is written even when the WAV file fails.
void write_dump(const std::filesystem::path& dir, std::span<const float> samples,
                const DumpRecord& record);

}  // namespace rev

#endif  // REV_RUNTIME_DUMP_H_
