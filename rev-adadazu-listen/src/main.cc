// rev-adadazu-listen: a terminal host for trying live dictation with the
// rev-adadazu sidecar, and the reference for hosts that drive it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "listen/args.h"
#include "listen/client.h"
#include "ipc/utf8.h"
#include "listen/parts.h"
#include "listen/terminal_text.h"
#include "models/cache.h"
#include "models/convert.h"
#include "models/listing.h"
#include "models/names.h"
#include "models/resolve.h"

namespace {

// The folder this program was started from; the sidecar is installed beside
// it, the virtual microphone and the default VAD model in folders of their
// own (REV_PLUGIN_DIR_FROM_BIN, REV_DATA_DIR_FROM_BIN).
std::filesystem::path own_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : self.parent_path();
}

std::string from_env(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback.string();
}

// A part given by `env`, or else the first of its places that holds it;
// on failure what to tell the user.
std::expected<std::string, std::string> find_part(const char* env,
                                                  const std::vector<std::filesystem::path>& places) {
  const char* value = std::getenv(env);
  if (value != nullptr && *value != '\0') {
    if (::access(value, R_OK) == 0) return value;
    return std::unexpected(std::string(value));
  }
  if (std::optional<std::filesystem::path> found = listen::first_file(places)) return found->string();
  return std::unexpected(listen::places_text(places));
}

// The converter of hf: checkpoints.
rev::models::ConvertFn converter() {
  return [](const std::filesystem::path& checkpoint, const std::filesystem::path& out,
            const std::string& quantize) {
    return rev::models::convert_checkpoint(checkpoint, out, rev::models::ConvertOptions{.quantize = quantize});
  };
}

// --model's name or path as a file, fetched into the cache when it is a
// name; on failure the message has been printed.
std::optional<std::string> model_file(const listen::ListenArgs& args) {
  auto source = rev::models::parse_model_source(args.model_path, args.quantize);
  if (!source) {
    std::fprintf(stderr, "rev-adadazu-listen: %s\n", source.error().c_str());
    return std::nullopt;
  }
  rev::models::ResolveConfig config{.hub = rev::models::hub_config_from_env(), .convert = converter(),
                               .report = stderr, .terminal = ::isatty(STDERR_FILENO) == 1};
  if (source->kind != rev::models::ModelSource::Kind::kPath) {
    auto dir = rev::models::default_cache_dir();
    if (!dir) {
      std::fprintf(stderr, "rev-adadazu-listen: %s\n", dir.error().c_str());
      return std::nullopt;
    }
    config.cache_dir = *dir;
  }
  config.hub.offline = config.hub.offline || args.offline;
  auto file = rev::models::resolve_model(*source, config);
  if (!file) {
    std::fprintf(stderr, "rev-adadazu-listen: %s\n", file.error().c_str());
    return std::nullopt;
  }
  return file->string();
}

int run(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  auto args = listen::parse_listen_args(words);
  if (!args) {
    std::fprintf(stderr, "rev-adadazu-listen: %s\n\n%s", args.error().c_str(),
                 listen::usage_text());
    return 2;
  }
  if (args->help) {
    std::fputs(listen::usage_text(), stdout);
    return 0;
  }
  if (args->list_models) {
    auto dir = rev::models::default_cache_dir();
    if (!dir) {
      std::fprintf(stderr, "rev-adadazu-listen: %s\n", dir.error().c_str());
      return 2;
    }
    std::fputs(rev::models::cached_models_text(*dir).c_str(), stdout);
    return 0;
  }
  if (!args->list_devices) {
    const std::optional<std::string> model = model_file(*args);
    if (!model) return 2;
    args->model_path = *model;
    if (args->fetch_only) {
      std::printf("%s\n", model->c_str());
      return 0;
    }
    // The start command carries the file's path as UTF-8 text.
    if (!stt::is_valid_utf8(*model)) {
      std::fprintf(stderr,
                   "rev-adadazu-listen: the model's cached file %s is not valid UTF-8; "
                   "set XDG_CACHE_HOME to a folder with a UTF-8 name\n",
                   listen::terminal_safe(*model).c_str());
      return 2;
    }
  }
  const std::filesystem::path folder = own_folder();
  listen::ClientPaths paths{
      .sidecar = args->sidecar_path.value_or(from_env("REV_ADADAZU_SIDECAR", folder / "rev-adadazu"))};
  if (::access(paths.sidecar.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "rev-adadazu-listen: no rev-adadazu program at %s (give --sidecar PATH)\n",
                 paths.sidecar.c_str());
    return 2;
  }
  if (args->list_devices) return listen::list_devices(paths);

  if (args->replay_wav) {
    const auto mic = find_part("REV_ADADAZU_VIRTUAL_MIC",
                               listen::part_places(folder, REV_PLUGIN_DIR_FROM_BIN, "librev_virtual_mic.so"));
    if (!mic) {
      std::fprintf(stderr, "rev-adadazu-listen: no virtual microphone at %s\n", mic.error().c_str());
      return 2;
    }
    paths.virtual_mic = *mic;
  }
  if (args->vad_path.empty()) {
    const auto places = listen::part_places(folder, REV_DATA_DIR_FROM_BIN, REV_VAD_MODEL_NAME);
    const std::optional<std::filesystem::path> vad = listen::first_file(places);
    if (!vad) {
      std::fprintf(stderr, "rev-adadazu-listen: no --vad given and no VAD model at %s\n",
                   listen::places_text(places).c_str());
      return 2;
    }
    if (!stt::is_valid_utf8(vad->string())) {
      std::fprintf(stderr,
                   "rev-adadazu-listen: the installed VAD model's path %s is not valid UTF-8; "
                   "make a link with a UTF-8 name to it (ln -s) and give that as --vad\n",
                   listen::terminal_safe(vad->string()).c_str());
      return 2;
    }
    args->vad_path = vad->string();
    args->vad_default = true;
  }
  return listen::run_session(*args, paths);
}

}  // namespace

// Nothing may end the program without unwinding: the terminal's modes and
// the temporary folders are put back by destructors.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rev-adadazu-listen: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "rev-adadazu-listen: internal error\n");
  }
  return 70;  // EX_SOFTWARE
}
