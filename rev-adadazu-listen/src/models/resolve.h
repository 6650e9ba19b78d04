// Turns a --model value (a path, a published name or an hf: checkpoint) into a model file.
#ifndef REV_ADADAZU_LISTEN_MODELS_RESOLVE_H_
#define REV_ADADAZU_LISTEN_MODELS_RESOLVE_H_

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "models/hub.h"
#include "models/names.h"

namespace rev::models {

// Turns a transformers-layout checkpoint folder into a ggml file,
// quantised to `quantize` unless it is empty (f16).
using ConvertFn = std::function<std::expected<void, std::string>(
    const std::filesystem::path& checkpoint_dir, const std::filesystem::path& out_file,
    const std::string& quantize)>;

// How names become files.
struct ResolveConfig {
  std::filesystem::path cache_dir;  // default_cache_dir() for the host
  HubConfig hub;                    // hub.offline (or --offline): never touch the network
  ConvertFn convert;                // empty: hf: models cannot be converted in this build
  std::FILE* report = nullptr;      // progress and what is being done; nullptr: quiet
  bool terminal = false;            // `report` is a terminal: a progress bar
};

// The model file `source` stands for. A path is returned as it is (a word
// that is neither a file nor a known name is an error). A name is looked up
// in the cache, and used without hashing when its file still has the size
// and modification time recorded when it was checked; a damaged one is
// removed and fetched again. Otherwise, unless offline, it is downloaded
// (a ggml file), or its checkpoint is downloaded and converted (hf:), and
// checked against the hub's size and SHA-256. The error is the message for
// the user: what failed and what to do.
std::expected<std::filesystem::path, std::string> resolve_model(const ModelSource& source,
                                                                const ResolveConfig& config);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_RESOLVE_H_
