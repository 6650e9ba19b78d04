// The terminal client's command line: its options and their parsing.
#ifndef REV_ADADAZU_LISTEN_LISTEN_ARGS_H_
#define REV_ADADAZU_LISTEN_LISTEN_ARGS_H_

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "stt_mode.h"

namespace listen {

// The client's command line. The session options go into the start command
// as they are; the sidecar checks them.
struct ListenArgs {
  std::string model_path;
  std::string vad_path;                      // empty without --vad
  bool vad_default = false;                  // no --vad: vad_path is the installed model
  std::optional<std::string> device;         // none: the system default
  std::vector<std::string> languages{"ko"};
  stt::SttMode mode = stt::SttMode::kAccurate;
  std::vector<std::string> fixed_words;
  std::string prompt;
  int threads = 0;                           // 0: the sidecar chooses
  bool use_gpu = false;                      // --gpu: decode on the GPU

  bool list_devices = false;                 // --devices
  bool help = false;                         // --help
  bool verbose = false;                      // diagnostics below the status line
  std::optional<std::string> replay_wav;     // --replay: the virtual microphone
  std::optional<std::string> events_path;    // --events: every event line, timed
  std::optional<std::string> log_path;       // --log: the sidecar's diagnostics
  std::optional<std::string> sidecar_path;   // --sidecar: the program to run
  int stop_wait_s = 120;                     // --stop-wait: quiet time after a stop
  bool list_models = false;                  // --models: the cached models
  bool offline = false;                      // --offline: never touch the network
  bool fetch_only = false;                   // --fetch-only: get the model, print its path
  std::string quantize;                      // --quantize: for hf: conversions
};

// Parses the arguments after the program name. Every option is one word and
// takes its value from the next argument; a repeated option replaces the
// earlier value. --model is required unless --devices, --models or --help
// is given;
// without --vad, vad_path stays empty (the caller puts the installed model
// there). The values that go into the start command (--model, --vad,
// --device, --languages, --fixed, --prompt) must be valid UTF-8; for a path
// that is not, the error says how to get round it. Numbers must lie in
// their range, which the error names. Returns the error text on failure.
std::expected<ListenArgs, std::string> parse_listen_args(const std::vector<std::string>& args);

// The usage text shown by --help and after a command-line error.
const char* usage_text();

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_ARGS_H_
