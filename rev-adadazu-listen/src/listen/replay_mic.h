// A private ALSA set-up whose one capture device replays a sound file to the sidecar.
#ifndef REV_ADADAZU_LISTEN_LISTEN_REPLAY_MIC_H_
#define REV_ADADAZU_LISTEN_LISTEN_REPLAY_MIC_H_

#include <expected>
#include <filesystem>
#include <string>

namespace listen {

// A private ALSA set-up for the sidecar with one capture device that plays
// a sound file in real time and then silence (the virtual microphone
// plugin). The temporary folder holding it goes with the object.
class ReplayMic {
 public:
  // Checks that libsndfile reads the file, then writes the configuration.
  // `plugin` is the virtual microphone's shared object.
  static std::expected<ReplayMic, std::string> create(const std::string& wav,
                                                      const std::string& plugin);

  ReplayMic(ReplayMic&& other) noexcept;
  ReplayMic& operator=(ReplayMic&&) = delete;
  ~ReplayMic();

  // The value of ALSA_CONFIG_PATH for the sidecar.
  std::string config_path() const { return (dir_ / "asound.conf").string(); }
  // The capture device to start the session on.
  static const char* device_name() { return "Replay"; }
  // The sidecar has read the file to its end (it reads in real time, or
  // later when it was held up).
  bool played() const;

 private:
  explicit ReplayMic(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
};

// A string in ALSA configuration syntax: double quotes, with backslashes and
// quotes escaped.
std::string alsa_quoted(const std::string& text);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_REPLAY_MIC_H_
