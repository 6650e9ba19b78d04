// The header check of a VAD model file, before the library loads it.
#ifndef REV_MODEL_CHECK_VAD_FILE_CHECK_H_
#define REV_MODEL_CHECK_VAD_FILE_CHECK_H_

#include <cstdint>
#include <expected>
#include <string>

#include "model_check/model_file.h"

namespace rev {

// Checks, from the file's start and reading only headers, that the file is
// a VAD model the library loads whole rather than one it aborts on or takes
// as an empty model: the ggml magic, a model-type text inside the file, the
// architecture the library's VAD graph is written for (Silero's 16 kHz
// model: 512-sample windows, four encoder convolutions of 129-128-64-64-128
// channels with kernel 3, a 128-wide LSTM, one output), and every tensor of
// that model present once, with its shape, its data inside the file
// (check_tensors). Returns the offset just past the last tensor's data, or
// why the file is refused.
std::expected<uint64_t, std::string> check_vad_file(ModelFile& file);

}  // namespace rev

#endif  // REV_MODEL_CHECK_VAD_FILE_CHECK_H_
