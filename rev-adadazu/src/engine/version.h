#ifndef REV_ENGINE_VERSION_H_
#define REV_ENGINE_VERSION_H_

#include <string>
#include <string_view>

namespace rev {

// The engine backend of this build: the recogniser runs on the CPU only.
inline constexpr std::string_view kBackend = "cpu";

// The recognition library's version text, e.g. "1.9.1".
std::string engine_version();

}  // namespace rev

#endif  // REV_ENGINE_VERSION_H_
