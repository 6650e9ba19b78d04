/*
 * Sets up a virtual capture device for a recording: it checks the audio file, makes a temporary
 * folder and writes an ALSA configuration there that also makes the device the default. The object
 * owns that folder and deletes it with its contents when destroyed. Whether the recording was
 * played is told by a marker file in the same folder.
 */
#include "listen/replay_mic.h"

#include <sndfile.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

namespace listen {

std::string alsa_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::expected<ReplayMic, std::string> ReplayMic::create(const std::string& wav,
                                                        const std::string& plugin) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::unexpected("cannot read " + wav + ": " + sf_strerror(nullptr));
  sf_close(file);
  if (info.frames <= 0 || info.samplerate <= 0) return std::unexpected(wav + " holds no audio");

  std::error_code ec;
  // Absolute, so the path in the configuration does not depend on the working directory of whoever
  // reads it.
  const std::filesystem::path wav_path = std::filesystem::absolute(wav, ec);
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                      "/rev-adadazu-listen-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    return std::unexpected("cannot make a temporary folder: " + std::string(std::strerror(errno)));
  }
  // From here the folder has an owner, so a failed write below removes it on return.
  ReplayMic mic{std::filesystem::path(templ)};
  std::ofstream conf(mic.config_path());
  conf << "pcm_type.revtest { lib " << alsa_quoted(plugin) << " }\n"
       << "pcm." << device_name() << " {\n"
       << "  type revtest\n"
       << "  wav " << alsa_quoted(wav_path.string()) << "\n"
       << "  at_end \"silence\"\n"
       << "  played_file " << alsa_quoted((mic.dir_ / "played").string()) << "\n"
       << "  hint { show on description \"a recording played in real time\" }\n"
       << "}\n"
       << "pcm.!default " << device_name() << "\n";
  conf.close();
  // Tested after close(), which flushes, so a write that fails only then is caught too.
  if (!conf) return std::unexpected("cannot write " + mic.config_path());
  return mic;
}

bool ReplayMic::played() const {
  std::error_code ec;
  return std::filesystem::exists(dir_ / "played", ec);
}

// The source is left with an empty path, so its destructor does not delete the folder now owned
// here.
ReplayMic::ReplayMic(ReplayMic&& other) noexcept
    : dir_(std::exchange(other.dir_, {})) {}

ReplayMic::~ReplayMic() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace listen
