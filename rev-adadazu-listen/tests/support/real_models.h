// The real models that scripts/fetch-models left ready, from its status file
// (REV_REAL_MODELS_STATUS, or $REV_REAL_MODELS_STATUS): a line "NAME FILE"
// per ready model and "# NAME: why" per missing one.
#ifndef REV_LISTEN_TESTS_SUPPORT_REAL_MODELS_H_
#define REV_LISTEN_TESTS_SUPPORT_REAL_MODELS_H_

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace rev::testing {

struct RealModel {
  std::string name;  // as fetched, e.g. hf:openai/whisper-base
  std::string file;
};

struct RealModels {
  std::vector<RealModel> ready;
  std::string missing;  // one "\n  why" per model that is not there

  // The ready model whose name ends in `suffix` ("whisper-base").
  std::optional<RealModel> find(const std::string& suffix) const {
    for (const RealModel& m : ready) {
      if (m.name.ends_with(suffix)) return m;
    }
    return std::nullopt;
  }
};

inline RealModels read_real_models() {
  const char* override_status = std::getenv("REV_REAL_MODELS_STATUS");
  const std::string path = override_status != nullptr ? override_status : REV_REAL_MODELS_STATUS;
  RealModels models;
  std::ifstream status(path);
  if (!status.is_open()) models.missing = "\n  " + path + " is missing";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("# ")) {
      models.missing += "\n  " + line.substr(2);
    } else if (const size_t space = line.find(' '); space != std::string::npos) {
      models.ready.push_back({line.substr(0, space), line.substr(space + 1)});
    }
  }
  return models;
}

}  // namespace rev::testing

#endif  // REV_LISTEN_TESTS_SUPPORT_REAL_MODELS_H_
