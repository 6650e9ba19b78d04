/*
 * Translates one checkpoint tensor name into its whisper.cpp spelling, without any state between
 * calls. A name goes through whole-name checks first: the output projection that is left out, then
 * the renamed and the unchanged names outside the layers. What remains must have the per-layer
 * form, which is split at its dots, checked part by part and rebuilt with the module looked up in
 * a table. A name that matches nowhere becomes an error, so no unfamiliar tensor passes through
 * under its old name.
 */
#include "models/tensor_names.h"

#include <utility>
#include <vector>

namespace rev::models {

namespace {

// Per-layer module names, checkpoint -> whisper.cpp.
constexpr std::pair<std::string_view, std::string_view> kLayerModules[] = {
    {"self_attn.k_proj", "attn.key"},
    {"self_attn.q_proj", "attn.query"},
    {"self_attn.v_proj", "attn.value"},
    {"self_attn.out_proj", "attn.out"},
    {"self_attn_layer_norm", "attn_ln"},
    {"encoder_attn.k_proj", "cross_attn.key"},
    {"encoder_attn.q_proj", "cross_attn.query"},
    {"encoder_attn.v_proj", "cross_attn.value"},
    {"encoder_attn.out_proj", "cross_attn.out"},
    {"encoder_attn_layer_norm", "cross_attn_ln"},
    {"fc1", "mlp.0"},
    {"fc2", "mlp.2"},
    {"final_layer_norm", "mlp_ln"},
};

// Whole names outside the layers that change; the others (conv1, conv2)
// keep theirs.
constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
    {"encoder.layer_norm.bias", "encoder.ln_post.bias"},
    {"encoder.layer_norm.weight", "encoder.ln_post.weight"},
    {"encoder.embed_positions.weight", "encoder.positional_embedding"},
    {"decoder.layer_norm.bias", "decoder.ln.bias"},
    {"decoder.layer_norm.weight", "decoder.ln.weight"},
    {"decoder.embed_positions.weight", "decoder.positional_embedding"},
    {"decoder.embed_tokens.weight", "decoder.token_embedding.weight"},
};

// Listed explicitly, so that a name missing from both tables is reported instead of being copied
// unchanged.
constexpr std::string_view kKept[] = {
    "encoder.conv1.weight", "encoder.conv1.bias", "encoder.conv2.weight", "encoder.conv2.bias",
};

// Empty parts are kept, so "a..b" gives three parts and an empty name gives one. The views point
// into the storage behind `name`.
std::vector<std::string_view> split(std::string_view name) {
  std::vector<std::string_view> parts;
  for (size_t begin = 0;;) {
    const size_t dot = name.find('.', begin);
    parts.push_back(name.substr(begin, dot - begin));
    if (dot == std::string_view::npos) return parts;
    begin = dot + 1;
  }
}

bool all_digits(std::string_view s) {
  // Without this an empty layer number, as in "encoder.layers..fc1.weight", would pass.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> ggml_tensor_name(std::string_view checkpoint_name) {
  if (checkpoint_name == "proj_out.weight") return std::nullopt;
  std::string_view name = checkpoint_name;
  if (name.starts_with("model.")) name.remove_prefix(6);
  const auto unknown = [&] {
    return std::unexpected("tensor " + std::string(checkpoint_name) + " has no whisper.cpp counterpart");
  };

  for (const auto& [from, to] : kRenamed) {
    if (name == from) return std::string(to);
  }
  for (std::string_view kept : kKept) {
    if (name == kept) return std::string(kept);
  }

  // (encoder|decoder).layers.N.<module>.(weight|bias)
  const std::vector<std::string_view> parts = split(name);
  // Five is the fewest parts a layer tensor can have, as in "encoder.layers.0.fc1.weight"; testing
  // it first makes the indexing after it valid.
  if (parts.size() < 5 || (parts[0] != "encoder" && parts[0] != "decoder") || parts[1] != "layers" ||
      !all_digits(parts[2]) || (parts.back() != "weight" && parts.back() != "bias")) {
    return unknown();
  }
  // The 3 counts the dots after the first three parts. For
  // "decoder.layers.3.encoder_attn.k_proj.weight" the module begins at 7 + 6 + 1 + 3 = 17 and ends
  // at 43 - 6 - 1 = 36, which leaves "encoder_attn.k_proj" with its inner dot.
  const size_t module_begin = parts[0].size() + parts[1].size() + parts[2].size() + 3;
  const size_t module_end = name.size() - parts.back().size() - 1;
  const std::string_view module = name.substr(module_begin, module_end - module_begin);
  for (const auto& [from, to] : kLayerModules) {
    if (module == from) {
      return std::string(parts[0]) + ".blocks." + std::string(parts[2]) + "." + std::string(to) + "." +
             std::string(parts.back());
    }
  }
  return unknown();
}

}  // namespace rev::models
