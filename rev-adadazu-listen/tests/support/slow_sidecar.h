// A stand-in sidecar whose decoder is behind the speaker: driven through the
// same pipes as rev-adadazu, it starts at once, and after the stop sends
// its pending finals one at a time, `interval` apart; then the idle state
// and, once its stdin closes, exit 0 — or, `stuck_after_finals`, nothing
// more at all. With `interims`, each utterance's interim comes before the
// stop, so the client knows how many finals are still coming.
#ifndef REV_LISTEN_TESTS_SUPPORT_SLOW_SIDECAR_H_
#define REV_LISTEN_TESTS_SUPPORT_SLOW_SIDECAR_H_

#include <filesystem>
#include <fstream>
#include <string>

#include "support/session_host.h"

namespace rev::testing {

struct SlowSidecar {
  int finals = 3;
  const char* interval = "0.5";  // seconds, as sleep(1) takes them
  bool stuck_after_finals = false;
  bool interims = false;          // an interim of each utterance before the stop
  bool last_final_empty = false;  // the last final refused: no text
};

inline constexpr const char* kSlowSidecarDevice = "Slow Mic";

// Writes the program into `tmp` and returns its path.
inline std::string write_slow_sidecar(const TempDir& tmp, const SlowSidecar& how) {
  const std::string path = tmp.file("slow-sidecar");
  std::ofstream(path)
      << "#!/bin/sh\n"
         "if [ \"$1\" = --devices ]; then\n"
         "  echo '{\"event\":\"input_devices\",\"devices\":[{\"name\":\"Slow Mic\",\"isDefault\":true}]}'\n"
         "  exit 0\n"
         "fi\n"
         "read -r start\n"
         "echo '{\"event\":\"state\",\"state\":\"starting\",\"deviceName\":null,\"message\":\"loading model\",\"code\":null}'\n"
         "echo '{\"event\":\"ready\",\"backend\":\"cpu\",\"deviceName\":\"Slow Mic\",\"whisperVersion\":\"1.8.3\",\"warmUpMs\":1}'\n"
         "echo '{\"event\":\"state\",\"state\":\"listening\",\"deviceName\":\"Slow Mic\",\"message\":null,\"code\":null}'\n"
      << (how.interims ? "i=1\n"
                         "while [ $i -le " + std::to_string(how.finals) + " ]; do\n"
                         "  printf '{\"event\":\"transcript\",\"utteranceId\":%d,\"text\":\"interim %d\",\"isFinal\":false,"
                         "\"language\":\"ko\",\"startMs\":%d,\"endMs\":%d}\\n' $i $i $((i * 1000)) $((i * 1000 + 400))\n"
                         "  i=$((i + 1))\n"
                         "done\n"
                       : "")
      << "read -r stop\n"
         "i=1\n"
         "while [ $i -le "
      << how.finals << " ]; do\n"
      << "  sleep " << how.interval << "\n"
      << "  text=\"final $i\"\n"
      << (how.last_final_empty ? "  [ $i -eq " + std::to_string(how.finals) + " ] && text=\n" : "")
      << "  printf '{\"event\":\"transcript\",\"utteranceId\":%d,\"text\":\"%s\",\"isFinal\":true,"
         "\"language\":\"ko\",\"startMs\":%d,\"endMs\":%d}\\n' $i \"$text\" $((i * 1000)) $((i * 1000 + 500))\n"
         "  i=$((i + 1))\n"
         "done\n"
      << (how.stuck_after_finals
              ? "exec sleep 600\n"
              : "echo '{\"event\":\"state\",\"state\":\"idle\",\"deviceName\":null,\"message\":null,\"code\":null}'\n"
                "cat > /dev/null\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace rev::testing

#endif  // REV_LISTEN_TESTS_SUPPORT_SLOW_SIDECAR_H_
