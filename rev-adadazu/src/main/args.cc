/*
 * Turns the argument list into a ParsedArgs in one pass, then settles the WAV options. The loop
 * sets the mode flags directly and gathers the WAV settings in a local WavArgs, with the three
 * paths held as optionals so that a path never given differs from an empty one. The paths are
 * checked and moved into the result only after the last argument. The first error ends the parse
 * with a message.
 */
#include "main/args.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "filter/utf8.h"

namespace rev {

namespace {

// Shared by parse_args, which starts its message with this text, and is_unknown_argument, which
// recognises the error by it.
constexpr std::string_view kUnknownArgument = "unknown argument ";

// Splits at every ",", trims each piece of white space and drops empty ones.
std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> items;
  size_t begin = 0;
  while (true) {
    const size_t comma = text.find(',', begin);
    const size_t end = comma == std::string_view::npos ? text.size() : comma;
    // For "ko, en,," the pieces are "ko", " en", "" and "", giving "ko" and "en". After a trailing
    // comma begin equals the size, which substr accepts.
    std::string item = trim_white_space(text.substr(begin, end - begin));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  return items;
}

}  // namespace

std::expected<ParsedArgs, std::string> parse_args(std::span<const std::string> args) {
  ParsedArgs parsed;
  WavArgs wav;
  std::optional<std::string> wav_path, model_path, vad_path;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--version") {
      parsed.version = true;
      continue;
    }
    if (arg == "--probe") {
      parsed.probe = true;
      continue;
    }
    if (arg == "--devices") {
      parsed.devices = true;
      continue;
    }
    if (arg == "--gpu") {
      wav.use_gpu = true;
      continue;
    }
    const bool takes_value = arg == "--model" || arg == "--vad" || arg == "--wav" ||
                             arg == "--mode" || arg == "--languages" || arg == "--fixed" ||
                             arg == "--prompt";
    if (!takes_value) return std::unexpected(fmt::format("{}{}", kUnknownArgument, arg));
    // Checked before the index moves on, so the read of args[++i] stays in range.
    if (i + 1 == args.size()) return std::unexpected(fmt::format("{} needs a value", arg));
    const std::string& value = args[++i];
    if (arg == "--model") {
      model_path = value;
    } else if (arg == "--vad") {
      vad_path = value;
    } else if (arg == "--wav") {
      wav_path = value;
    } else if (arg == "--mode") {
      const std::optional<stt::SttMode> mode = stt::stt_mode_from_wire(value);
      if (!mode) return std::unexpected(fmt::format("unknown mode {}", value));
      wav.mode = *mode;
    } else if (arg == "--languages") {
      wav.languages = comma_list(value);
    } else if (arg == "--fixed") {
      wav.fixed_words = comma_list(value);
    } else {
      // Only --prompt is left here. A value option added to takes_value without its own branch
      // above would overwrite the prompt.
      wav.prompt = value;
    }
  }

  // Checked after the loop so the options may come in any order.
  if (wav_path) {
    if (!model_path) return std::unexpected(std::string("--wav needs --model"));
    if (!vad_path) return std::unexpected(std::string("--wav needs --vad"));
    wav.wav_path = std::move(*wav_path);
    wav.model_path = std::move(*model_path);
    wav.vad_path = std::move(*vad_path);
    parsed.wav = std::move(wav);
  }
  return parsed;
}

bool is_unknown_argument(std::string_view error) { return error.starts_with(kUnknownArgument); }

std::string_view usage_text() {
  return "usage: rev-adadazu\n"
         "         the sidecar: JSON-line commands on stdin, events on stdout\n"
         "       rev-adadazu --wav FILE --model PATH --vad PATH [--mode fast|accurate]\n"
         "                   [--languages ko,en,...] [--fixed word,...] [--prompt TEXT] [--gpu]\n"
         "         transcribes a 16 kHz mono WAV file\n"
         "       rev-adadazu --version | --probe | --devices\n"
         "         prints the version, the GPUs or the capture devices\n"
         "See rev-adadazu(1).\n";
}

}  // namespace rev
