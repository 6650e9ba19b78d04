/*
 * Builds the list of tensor names and shapes that a set of hyperparameters implies, and picks the
 * storage type for each. The list is put together from small helpers that append to one vector:
 * attention blocks and norms make up a layer, and layers repeat between the fixed tensors of the
 * encoder and the decoder. The names use the spelling that ggml_tensor_name produces, and the type
 * choice depends on both name and number of dimensions.
 */
#include "models/whisper_layout.h"

namespace rev::models {

namespace {

// The tensors of one attention block (self or cross) under `prefix`; its
// key projection has no bias.
void add_attention(std::vector<LayoutTensor>& out, const std::string& prefix, int64_t n_state) {
  out.push_back({prefix + ".key.weight", {n_state, n_state}});
  out.push_back({prefix + ".out.bias", {n_state}});
  out.push_back({prefix + ".out.weight", {n_state, n_state}});
  out.push_back({prefix + ".query.bias", {n_state}});
  out.push_back({prefix + ".query.weight", {n_state, n_state}});
  out.push_back({prefix + ".value.bias", {n_state}});
  out.push_back({prefix + ".value.weight", {n_state, n_state}});
}

void add_norm(std::vector<LayoutTensor>& out, const std::string& prefix, int64_t n_state) {
  out.push_back({prefix + ".bias", {n_state}});
  out.push_back({prefix + ".weight", {n_state}});
}

// Appends 15 tensors, or 24 with cross-attention, which the decoder layers have and the encoder
// layers lack.
void add_layer(std::vector<LayoutTensor>& out, const std::string& prefix, int64_t n_state, bool cross) {
  add_attention(out, prefix + ".attn", n_state);
  add_norm(out, prefix + ".attn_ln", n_state);
  if (cross) {
    add_attention(out, prefix + ".cross_attn", n_state);
    add_norm(out, prefix + ".cross_attn_ln", n_state);
  }
  out.push_back({prefix + ".mlp.0.bias", {4 * n_state}});
  // Output size comes first: with n_state 384 this matrix is 1536 by 384, and mlp.2 reverses it to
  // come back to 384.
  out.push_back({prefix + ".mlp.0.weight", {4 * n_state, n_state}});
  out.push_back({prefix + ".mlp.2.bias", {n_state}});
  out.push_back({prefix + ".mlp.2.weight", {n_state, 4 * n_state}});
  add_norm(out, prefix + ".mlp_ln", n_state);
}

// These four have two dimensions, so the dimension test in stored_type would not catch them. The
// strings must match those in whisper_layout exactly.
bool is_kept_f32(const std::string& name) {
  return name == "encoder.conv1.bias" || name == "encoder.conv2.bias" ||
         name == "encoder.positional_embedding" || name == "decoder.positional_embedding";
}

}  // namespace

// The total is 11 tensors outside the layers plus 15 per audio layer and 24 per text layer; 4 and
// 4 layers give 11 + 60 + 96 = 167.
std::vector<LayoutTensor> whisper_layout(const GgmlHparams& h) {
  const int64_t audio = h.n_audio_state;
  const int64_t text = h.n_text_state;
  std::vector<LayoutTensor> out;
  out.push_back({"encoder.conv1.bias", {audio, 1}});
  out.push_back({"encoder.conv1.weight", {audio, h.n_mels, 3}});
  out.push_back({"encoder.conv2.bias", {audio, 1}});
  out.push_back({"encoder.conv2.weight", {audio, audio, 3}});
  out.push_back({"encoder.positional_embedding", {h.n_audio_ctx, audio}});
  for (int i = 0; i < h.n_audio_layer; ++i) add_layer(out, "encoder.blocks." + std::to_string(i), audio, false);
  add_norm(out, "encoder.ln_post", audio);

  out.push_back({"decoder.positional_embedding", {h.n_text_ctx, text}});
  out.push_back({"decoder.token_embedding.weight", {h.n_vocab, text}});
  for (int i = 0; i < h.n_text_layer; ++i) add_layer(out, "decoder.blocks." + std::to_string(i), text, true);
  add_norm(out, "decoder.ln", text);
  return out;
}

ggml_type stored_type(const LayoutTensor& tensor, ggml_type weights) {
  // The all-F32 case has to be settled here, before the three-dimensional conv kernels are given
  // F16 below.
  if (tensor.shape.size() < 2 || is_kept_f32(tensor.name) || weights == GGML_TYPE_F32) return GGML_TYPE_F32;
  if (tensor.shape.size() > 2) return GGML_TYPE_F16;
  return weights;
}

}  // namespace rev::models
