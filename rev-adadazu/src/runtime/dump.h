// Utterance dumps: a WAV file and a text file for every final decode.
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

// The dump directory named by TOVI_STT_DUMP (an empty value is the working
// directory). Nothing when the variable is not set. A missing directory is
// created with mode 0700, its missing parents as the umask makes them; an
// existing one is used as it is. Logs "dumping utterances to {}" on success;
// "dump dir {} cannot be created: {why}" (a file in the way, a parent that
// cannot be written) or "dump dir {} cannot be written: {why}" (a directory
// this process may not write into) on failure, then nothing.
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

// How writing one dump file ended.
enum class DumpWrite {
  kWritten,
  kNameTaken,  // something (a file, a directory, a link) is there already
  kFailed,     // it could not be created, written or finished
};

// Dump files hold the user's voice and words, and their names can be
// guessed: each is created new with mode 0600, never through a link and
// never over anything found at its name, which is left untouched.

// Writes `samples` as a 16 kHz mono 16-bit PCM WAV file created new at
// `path`.
DumpWrite write_dump_wav(const std::filesystem::path& path, std::span<const float> samples);

// Writes `text` into a file created new at `path`.
DumpWrite write_dump_text(const std::filesystem::path& path, std::string_view text);

// Writes "{base}.wav" and "{base}.txt" into `dir`. A name that is taken logs
// "dump file {} already exists, skipped" with the file's path; for other
// failures the first one's "{path}: {why}" comes back (nothing is logged).
// The text file is written even when the WAV file is not.
std::optional<std::string> write_dump(const std::filesystem::path& dir, std::string_view base,
                                      std::span<const float> samples, const DumpRecord& record);

// write_dump under dump_base_name(record.utterance).
std::optional<std::string> write_dump(const std::filesystem::path& dir,
                                      std::span<const float> samples, const DumpRecord& record);

}  // namespace rev

#endif  // REV_RUNTIME_DUMP_H_
