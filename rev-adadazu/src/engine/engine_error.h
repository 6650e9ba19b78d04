// The failures of the recognition engine after loading, and their display texts.
#ifndef REV_ENGINE_ENGINE_ERROR_H_
#define REV_ENGINE_ENGINE_ERROR_H_

#include <string>

namespace rev {

// A failure of the recognition engine after loading.
struct EngineError {
  enum class Kind {
    kWarmUp,  // the trial decode after loading failed
    kDecode,  // a decode failed
    kAborted, // a decode was called off through the engine's abort flag
  };
  Kind kind = Kind::kDecode;
  std::string text;
};

// "warm-up failed: {text}", "decode failed: {text}" or "decode aborted".
std::string display(const EngineError& error);

}  // namespace rev

#endif  // REV_ENGINE_ENGINE_ERROR_H_
