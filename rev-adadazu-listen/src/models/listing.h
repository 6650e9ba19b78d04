// The --models text: the models in the cache.
#ifndef REV_ADADAZU_LISTEN_MODELS_LISTING_H_
#define REV_ADADAZU_LISTEN_MODELS_LISTING_H_

#include <filesystem>
#include <string>

namespace rev::models {

// The --models text: a line per cached model of `dir` (name, file, size,
// source, SHA-256; a damaged file says so), or a line saying the cache
// holds none and where it is.
std::string cached_models_text(const std::filesystem::path& dir);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_LISTING_H_
