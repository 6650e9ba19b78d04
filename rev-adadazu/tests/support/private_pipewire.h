// A private PipeWire server as a PipeWire desktop runs it: a session bus of
// its own (dbus-daemon), the pipewire daemon and the WirePlumber session
// manager, with a loopback whose sink "revsink" players link to and whose
// source is the default Audio/Source. ALSA reaches it as on such a desktop,
// through pipewire-alsa's plugin (unpacked into third_party/ by the set-up,
// since the package conflicts with pulseaudio) in a private ALSA
// configuration (ALSA_CONFIG_PATH) whose "default" is PipeWire.
#ifndef REV_TESTS_SUPPORT_PRIVATE_PIPEWIRE_H_
#define REV_TESTS_SUPPORT_PRIVATE_PIPEWIRE_H_

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/sound_server.h"

namespace rev::testing {

class PipeWireServer final : public SoundServer {
 public:
  // Why this machine cannot run one, or nothing.
  static std::optional<std::string> missing();
  static const SoundServerKind& kind();

  PipeWireServer();
  ~PipeWireServer() override;

  std::string name() const override { return "PipeWire"; }
  std::string pcm() const override { return "pipewire"; }
  // The session bus on the first call, then pipewire and wireplumber; done
  // once WirePlumber has chosen the default source.
  std::string start_daemons() override;
  // Ends pipewire with `signal`; WirePlumber ends when it loses it.
  void stop_daemons(int signal) override;
  RunResult play(const std::string& sound_file) const override;

 private:
  pid_t bus_ = -1;  // the session bus daemon (forked away: not our child)
  std::optional<Process> pipewire_;
  std::optional<Process> wireplumber_;
};

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_PRIVATE_PIPEWIRE_H_
