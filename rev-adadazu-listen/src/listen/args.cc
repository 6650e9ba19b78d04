#include "listen/args.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "ipc/utf8.h"

namespace listen {

namespace {

constexpr int kMaxThreads = 4096;
constexpr int kMaxStopWaitS = 86400;  // a day

// `value` as a whole number from `low` to `high`.
std::optional<int> whole_number(const std::string& value, int low, int high) {
  int number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size() || number < low || number > high) {
    return std::nullopt;
  }
  return number;
}

// The options whose values go into the start command, which is UTF-8 text.
// A path that is not UTF-8 can still be reached through a link.
std::optional<std::string> not_utf8(const std::string& name, const std::string& value) {
  if (stt::is_valid_utf8(value)) return std::nullopt;
  if (name == "--model" || name == "--vad") {
    return name + " path is not valid UTF-8, and rev-adadazu takes paths as UTF-8 text; "
                  "make a link with a UTF-8 name to the file (ln -s) and give that";
  }
  return name + " is not valid UTF-8 text";
}

// The result is a view into the caller's text and must not outlive it. For " ko " the first kept
// index is 1 and the last 2, so the length is 2 - 1 + 1 = 2.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// "ko, en,," gives "ko", "en".
std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const size_t comma = text.find(',');
    // With no comma left, comma is npos and substr takes the whole remainder, so the last piece is
    // kept before the return below.
    const std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::expected<ListenArgs, std::string> parse_listen_args(const std::vector<std::string>& args) {
  ListenArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--devices") { parsed.list_devices = true; continue; }
    if (name == "--help" || name == "-h") { parsed.help = true; continue; }
    if (name == "--verbose") { parsed.verbose = true; continue; }
    if (name == "--gpu") { parsed.use_gpu = true; continue; }
    if (name == "--models") { parsed.list_models = true; continue; }
    if (name == "--offline") { parsed.offline = true; continue; }
    if (name == "--fetch-only") { parsed.fetch_only = true; continue; }

    static const char* const kWithValue[] = {"--model",  "--vad",    "--device", "--languages",
                                             "--mode",   "--fixed",  "--prompt", "--threads",
                                             "--replay", "--events", "--log",    "--sidecar",
                                             "--stop-wait", "--quantize"};
    bool known = false;
    for (const char* option : kWithValue) known = known || name == option;
    if (!known) return std::unexpected("unknown argument " + name);
    if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
    const std::string& value = args[++i];
    if (name == "--model" || name == "--vad" || name == "--device" || name == "--languages" ||
        name == "--fixed" || name == "--prompt") {
      if (std::optional<std::string> error = not_utf8(name, value)) return std::unexpected(*error);
    }

    if (name == "--model") parsed.model_path = value;
    else if (name == "--vad") parsed.vad_path = value;
    else if (name == "--device") parsed.device = value;
    else if (name == "--languages") parsed.languages = comma_list(value);
    else if (name == "--fixed") parsed.fixed_words = comma_list(value);
    else if (name == "--prompt") parsed.prompt = value;
    else if (name == "--replay") parsed.replay_wav = value;
    else if (name == "--events") parsed.events_path = value;
    else if (name == "--log") parsed.log_path = value;
    else if (name == "--sidecar") parsed.sidecar_path = value;
    else if (name == "--quantize") parsed.quantize = value;
    else if (name == "--mode") {
      const std::optional<stt::SttMode> mode = stt::stt_mode_from_wire(value);
      if (!mode) return std::unexpected("unknown mode " + value);
      parsed.mode = *mode;
    } else if (name == "--threads") {
      const std::optional<int> threads = whole_number(value, 0, kMaxThreads);
      if (!threads) {
        return std::unexpected(fmt::format(
            "--threads needs a whole number from 0 (rev-adadazu chooses) to {}, not {}",
            kMaxThreads, value));
      }
      parsed.threads = *threads;
    } else if (name == "--stop-wait") {
      const std::optional<int> seconds = whole_number(value, 1, kMaxStopWaitS);
      if (!seconds) {
        return std::unexpected(fmt::format(
            "--stop-wait needs a whole number of seconds from 1 to {}, not {}", kMaxStopWaitS,
            value));
      }
      parsed.stop_wait_s = *seconds;
    }
  }
  if (!parsed.help && !parsed.list_devices && !parsed.list_models) {
    if (parsed.model_path.empty()) return std::unexpected("--model is required");
  }
  return parsed;
}

const char* usage_text() {
  return "usage: rev-adadazu-listen --model NAME|PATH [--offline] [--quantize TYPE]\n"
         "           [--vad PATH] [--device NAME] [--languages ko,en,...]\n"
         "           [--mode fast|accurate] [--fixed word,...]\n"
         "           [--prompt TEXT] [--threads N] [--gpu] [--replay FILE]\n"
         "           [--events FILE] [--log FILE] [--verbose] [--sidecar PATH]\n"
         "           [--stop-wait SECONDS]\n"
         "       rev-adadazu-listen --fetch-only --model NAME [--quantize TYPE]\n"
         "           [--offline]\n"
         "       rev-adadazu-listen --models\n"
         "       rev-adadazu-listen --devices\n"
         "       rev-adadazu-listen --help\n"
         "\n"
         "Runs a live dictation session of rev-adadazu and shows its level, interim\n"
         "and final text. Keys: d next capture device, q stop (Ctrl-C stops too).\n"
         "  --model NAME|PATH  the whisper model: a ggml file, a published name (tiny,\n"
         "                     base, small, medium, large-v3, large-v3-turbo, their .en\n"
         "                     and quantised forms) or hf:OWNER/REPO (a checkpoint,\n"
         "                     converted); a name is fetched once into the cache\n"
         "  --offline          never touch the network: cached models only\n"
         "  --quantize TYPE    quantise an hf: model (q4_0, q4_1, q5_0, q5_1, q8_0)\n"
         "  --fetch-only       fetch the model, print its file and exit\n"
         "  --models           list the cached models and exit\n"
         "  --vad PATH         the Silero VAD model (default: the one installed with\n"
         "                     rev-adadazu; the ready line names it)\n"
         "  --languages LIST   languages to recognise (default ko, Korean alone; for\n"
         "                     English give en, for both ko,en)\n"
         "  --gpu              decode on the GPU that rev-adadazu --probe lists (without\n"
         "                     one, on the CPU)\n"
         "  --replay FILE      listen to a recording (any file libsndfile reads) instead\n"
         "                     of a microphone; the session stops by itself once the\n"
         "                     file has played\n"
         "  --events FILE      write every event received, with its arrival time\n"
         "  --log FILE         where the sidecar's diagnostic lines go (default: a file\n"
         "                     of this process, $TMPDIR/rev-adadazu-listen-UID-PID.log)\n"
         "  --verbose          also show them below the status line\n"
         "  --sidecar PATH     the rev-adadazu program (default: beside this one,\n"
         "                     or $REV_ADADAZU_SIDECAR)\n"
         "  --stop-wait SECONDS\n"
         "                     after a stop, how long rev-adadazu may send nothing\n"
         "                     while the pending finals come (default 120)\n"
         "See rev-adadazu-listen(1).\n";
}

}  // namespace listen
