// The header check of a whisper model file, before the library loads it.
#ifndef REV_MODEL_CHECK_WHISPER_FILE_CHECK_H_
#define REV_MODEL_CHECK_WHISPER_FILE_CHECK_H_

#include <cstdint>
#include <expected>
#include <string>

#include "model_check/model_file.h"

namespace rev {

// Checks, from the file's start and reading only headers, that the file is
// a whisper model the library loads whole rather than one it aborts on,
// throws on or takes as an empty model: the ggml magic; hyper-parameters
// the library's graphs can be built from (every size at least 1, a
// vocabulary that holds the special tokens, a known weight type, equal
// audio and text widths that split evenly into the heads); mel filters for
// that many bands and the library's FFT size; every vocabulary entry inside
// the file; and every tensor the hyper-parameters call for present once,
// with its shape, its data inside the file (check_tensors). Returns the
// offset just past the last tensor's data, or why the file is refused.
std::expected<uint64_t, std::string> check_whisper_file(ModelFile& file);

}  // namespace rev

#endif  // REV_MODEL_CHECK_WHISPER_FILE_CHECK_H_
