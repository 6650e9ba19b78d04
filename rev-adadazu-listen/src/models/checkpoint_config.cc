/*
 * Reads the model's dimensions from a parsed config.json into the ggml header, refusing values
 * that do not fit a positive int32 and feed-forward widths that the format cannot express.
 */
#include "models/checkpoint_config.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace rev::models {

std::expected<GgmlHparams, std::string> hparams_from_config(const nlohmann::json& config) {
  if (!config.is_object()) return std::unexpected("config.json is not a JSON object");
  std::string error;
  // Keeps the first failure and returns 0, so the reads below can run straight through; the error
  // is tested once, before any of the values is used.
  const auto field = [&](const char* key) -> int32_t {
    const auto it = config.find(key);
    if (it == config.end() || !it->is_number_integer() || it->get<int64_t>() <= 0 ||
        it->get<int64_t>() > std::numeric_limits<int32_t>::max()) {
      if (error.empty()) error = std::string("config.json: \"") + key + "\" is missing or not a positive integer";
      return 0;
    }
    return it->get<int32_t>();
  };
  GgmlHparams h;
  h.n_vocab = field("vocab_size");
  h.n_audio_ctx = field("max_source_positions");
  h.n_audio_state = field("d_model");
  h.n_audio_head = field("encoder_attention_heads");
  h.n_audio_layer = field("encoder_layers");
  h.n_text_ctx = field("max_target_positions");
  h.n_text_state = h.n_audio_state;
  h.n_text_head = field("decoder_attention_heads");
  h.n_text_layer = field("decoder_layers");
  h.n_mels = field("num_mel_bins");
  if (!error.empty()) return std::unexpected(error);
  // These widths may be absent, but one that is present must match: a d_model of 384 needs 1536.
  // The product is taken in 64 bits because four times a large int32 would overflow.
  for (const char* key : {"encoder_ffn_dim", "decoder_ffn_dim"}) {
    const auto it = config.find(key);
    if (it != config.end() && (!it->is_number_integer() || it->get<int64_t>() != 4ll * h.n_audio_state)) {
      return std::unexpected(std::string("config.json: \"") + key + "\" is " + it->dump() +
                             "; whisper.cpp models have 4 * d_model = " + std::to_string(4ll * h.n_audio_state));
    }
  }
  return h;
}

}  // namespace rev::models
