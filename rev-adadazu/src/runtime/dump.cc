/*
 * Saves an utterance as a 16-bit mono WAV and a text file that share one base name. One
 * environment variable both switches this on and names the directory, and it is read afresh on
 * each call. open_dump_dir checks the directory up front; write_dump takes it as given and reports
 * nothing back to its caller.
 */
#include "runtime/dump.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "out/log.h"

namespace rev {

bool dump_requested() { return std::getenv(kDumpEnv) != nullptr; }

std::optional<std::filesystem::path> open_dump_dir() {
  const char* value = std::getenv(kDumpEnv);
  if (value == nullptr) return std::nullopt;
  std::filesystem::path dir(value);
  // An empty path is the working directory, which exists.
  bool ok = dir.empty();
  if (!ok) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ok = !ec && std::filesystem::is_directory(dir, ec);
  }
  if (!ok) {
    logf("dump dir {} cannot be created", dir.string());
    return std::nullopt;
  }
  logf("dumping utterances to {}", dir.string());
  return dir;
}

std::string dump_base_name(uint32_t utterance) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Utterance 7 at second 1000 gives "1000-0007". The number keeps apart utterances that end
  // within the same second, and a clock set before the epoch counts as 0.
  return fmt::format("{}-{:04}", seconds > 0 ? seconds : 0, utterance);
}

std::string dump_text(const DumpRecord& r) {
  return fmt::format("utterance {}\nlanguage {}\nvoiced {}ms / total {}ms\nraw: {}\n{}\n",
                     r.utterance, r.language, r.voiced_ms, r.total_ms, r.raw, r.outcome);
}

int16_t dump_pcm_value(float sample) {
  // NaN would pass both comparisons of the clamp unchanged, and casting it to an integer is
  // undefined, so it is caught first. The cast truncates: 0.5 becomes 16383, and the ends of the
  // range become 32767 and -32767.
  if (std::isnan(sample)) return 0;
  const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  return static_cast<int16_t>(clamped * 32767.0f);
}

bool write_dump_wav(const std::filesystem::path& path, std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  std::vector<int16_t> pcm(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) pcm[i] = dump_pcm_value(samples[i]);
  const sf_count_t wanted = static_cast<sf_count_t>(pcm.size());
  const bool written = sf_write_short(file, pcm.data(), wanted) == wanted;
  // The file is closed even after a short write, which releases the handle, and success needs both
  // results.
  const bool closed = sf_close(file) == 0;
  return written && closed;
}

void write_dump(const std::filesystem::path& dir, std::span<const float> samples,
                const DumpRecord& record) {
  const std::string base = dump_base_name(record.utterance);
  write_dump_wav(dir / (base + ".wav"), samples);
  std::ofstream text(dir / (base + ".txt"), std::ios::binary | std::ios::trunc);
  text << dump_text(record);
}

}  // namespace rev
