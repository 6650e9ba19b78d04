// The tensors whisper.cpp's loader expects of a model, with their shapes and stored types.
#ifndef REV_ADADAZU_LISTEN_MODELS_WHISPER_LAYOUT_H_
#define REV_ADADAZU_LISTEN_MODELS_WHISPER_LAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include <ggml.h>

#include "models/ggml_writer.h"

namespace rev::models {

// A tensor whisper.cpp's loader expects, with its shape outermost first as
// the ggml file stores it (the conv biases as [n_state, 1]).
struct LayoutTensor {
  std::string name;
  std::vector<int64_t> shape;
};

// Every tensor of a whisper model with these hparams, encoder then decoder.
// The loader refuses a file that lacks one, has another or has one of
// another shape.
std::vector<LayoutTensor> whisper_layout(const GgmlHparams& hparams);

// The type a tensor is stored in when the model's weight type is `weights`
// (F32, F16 or a quantised type), as the loader expects it: F32 for 1-D
// tensors, the conv biases and the positional embeddings; F16 for the conv
// kernels unless the model is all F32; `weights` for the other matrices,
// the token embedding among them.
ggml_type stored_type(const LayoutTensor& tensor, ggml_type weights);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_WHISPER_LAYOUT_H_
