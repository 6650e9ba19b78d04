#ifndef REV_ENGINE_ENGINE_ERROR_H_
#define REV_ENGINE_ENGINE_ERROR_H_

#include <string>

namespace rev {

// A failure of the recognition engine after loading.
struct EngineError {
  enum class Kind {
    kWarmUp,  // the trial decode after loading failed
    kDecode,  // a decode failed
  };
  Kind kind = Kind::kDecode;
  std::string text;
};

// "warm-up failed: {text}" or "decode failed: {text}".
std::string display(const EngineError& error);

}  // namespace rev

#endif  // REV_ENGINE_ENGINE_ERROR_H_
