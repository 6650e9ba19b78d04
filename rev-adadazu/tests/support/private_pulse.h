// A private PulseAudio server: its own socket and folders, only the modules
// given here (no default script, no D-Bus), a null sink "revnull" whose
// monitor is the default source. The machine's own ALSA configuration
// (Debian's ALSA plugins) sends "default" to it while it runs.
#ifndef REV_TESTS_SUPPORT_PRIVATE_PULSE_H_
#define REV_TESTS_SUPPORT_PRIVATE_PULSE_H_

#include <optional>
#include <string>

#include "support/sound_server.h"

namespace rev::testing {

class PulseServer final : public SoundServer {
 public:
  // Why this machine cannot run one, or nothing.
  static std::optional<std::string> missing();
  static const SoundServerKind& kind();

  PulseServer();
  ~PulseServer() override;

  std::string name() const override { return "PulseAudio"; }
  std::string pcm() const override { return "pulse"; }
  std::string start_daemons() override;
  void stop_daemons(int signal) override;
  RunResult play(const std::string& sound_file) const override;

 private:
  std::optional<Process> server_;
};

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_PRIVATE_PULSE_H_
