// The ggml header of a model, read from a transformers Whisper config.json.
#ifndef REV_ADADAZU_LISTEN_MODELS_CHECKPOINT_CONFIG_H_
#define REV_ADADAZU_LISTEN_MODELS_CHECKPOINT_CONFIG_H_

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "models/ggml_writer.h"

namespace rev::models {

// The ggml header of a transformers Whisper config.json: n_vocab from
// vocab_size, the audio side from max_source_positions, d_model,
// encoder_attention_heads and encoder_layers, the text side from
// max_target_positions, d_model, decoder_attention_heads and
// decoder_layers, n_mels from num_mel_bins; ftype is left 0. The error
// names a missing or non-positive field, or feed-forward widths
// (encoder_ffn_dim, decoder_ffn_dim) other than the 4 * d_model that
// whisper.cpp builds.
std::expected<GgmlHparams, std::string> hparams_from_config(const nlohmann::json& config);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_CHECKPOINT_CONFIG_H_
