// The whisper.cpp names of a transformers Whisper checkpoint's tensors.
#ifndef REV_ADADAZU_LISTEN_MODELS_TENSOR_NAMES_H_
#define REV_ADADAZU_LISTEN_MODELS_TENSOR_NAMES_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace rev::models {

// The whisper.cpp name of a transformers Whisper tensor, for example
// "model.decoder.layers.3.encoder_attn.k_proj.weight" ->
// "decoder.blocks.3.cross_attn.key.weight" (the leading "model." is
// optional). Nothing for "proj_out.weight", the output projection tied to
// the token embedding, which the ggml file leaves out. The error names a
// tensor that has no whisper.cpp counterpart.
std::expected<std::optional<std::string>, std::string> ggml_tensor_name(std::string_view checkpoint_name);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_TENSOR_NAMES_H_
