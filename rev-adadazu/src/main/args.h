// The program's command line: its modes and options, parsed.
#ifndef REV_MAIN_ARGS_H_
#define REV_MAIN_ARGS_H_

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/wav_args.h"

namespace rev {

// The command line, parsed.
struct ParsedArgs {
  std::optional<WavArgs> wav;  // present exactly when --wav was given
  bool version = false;
  bool probe = false;
  bool devices = false;
};

// Parses the program arguments (without the program name). Options are
// matched whole and case-sensitively; a value option takes the next argument
// whatever it is; a repeated option replaces the earlier value. Fails with
// "unknown argument {}", "{} needs a value", "unknown mode {}",
// "--wav needs --model" or "--wav needs --vad". Without --wav the values of
// the WAV options (--gpu among them) are checked and then dropped.
std::expected<ParsedArgs, std::string> parse_args(std::span<const std::string> args);

// Whether a parse_args error is an unknown argument ("--help" among them),
// after which the usage lines follow the diagnostic line.
bool is_unknown_argument(std::string_view error);

// The usage lines, each ending in "\n".
std::string_view usage_text();

}  // namespace rev

#endif  // REV_MAIN_ARGS_H_
