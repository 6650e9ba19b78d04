// The recognition library's version.
#ifndef REV_ENGINE_VERSION_H_
#define REV_ENGINE_VERSION_H_

#include <string>

namespace rev {

// The recognition library's version text, e.g. "1.9.1".
std::string engine_version();

}  // namespace rev

#endif  // REV_ENGINE_VERSION_H_
