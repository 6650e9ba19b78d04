// The real models that scripts/fetch-models left in the model cache, as its
// status file lists them.
#ifndef REV_LISTEN_TESTS_SUPPORT_REAL_MODELS_H_
#define REV_LISTEN_TESTS_SUPPORT_REAL_MODELS_H_

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace rev::testing {

struct RealModel {
  std::string name;  // "hf:openai/whisper-tiny"
  std::string file;  // the ggml file
};

struct RealModels {
  std::vector<RealModel> ready;
  std::string missing;  // why the others are not there, one "\n  " line each

  // The ready model whose name contains `part`, or nullptr.
  const RealModel* find(const std::string& part) const {
    for (const RealModel& m : ready) {
      if (m.name.find(part) != std::string::npos) return &m;
    }
    return nullptr;
  }
};

// Reads $REV_REAL_MODELS_STATUS, else the build's REV_REAL_MODELS_STATUS:
// "NAME FILE" lines for the ready models, "# reason" lines for the others.
inline RealModels read_real_models() {
  const char* override_status = std::getenv("REV_REAL_MODELS_STATUS");
  const std::string path = override_status != nullptr ? override_status : REV_REAL_MODELS_STATUS;
  std::ifstream status(path);
  RealModels models;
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
