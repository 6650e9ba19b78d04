#include "model_check/whisper_file_check.h"

#include <limits>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <ggml.h>
#include <whisper.h>

#include "model_check/tensor_check.h"

namespace rev {

namespace {

// The library gives its special tokens fixed ids up to the timestamps of
// the English-only vocabulary; logits are indexed by them.
constexpr int32_t kMinVocab = 51864;
// The mel filters cover the bins of the library's FFT.
constexpr int32_t kFftBins = 1 + WHISPER_N_FFT / 2;
// Tensors the loader makes besides the layers', and per layer.
constexpr uint64_t kTopTensors = 7 + 4;
constexpr uint64_t kEncoderLayerTensors = 15;
constexpr uint64_t kDecoderLayerTensors = kEncoderLayerTensors + 9;
// The smallest tensor record: its head, a one-byte name, no data.
constexpr uint64_t kMinRecord = 3 * sizeof(int32_t) + 1;

// The header's hyper-parameters, in file order.
struct Hparams {
  int32_t n_vocab;
  int32_t n_audio_ctx;
  int32_t n_audio_state;
  int32_t n_audio_head;
  int32_t n_audio_layer;
  int32_t n_text_ctx;
  int32_t n_text_state;
  int32_t n_text_head;
  int32_t n_text_layer;
  int32_t n_mels;
  int32_t ftype;
};
static_assert(sizeof(Hparams) == 11 * sizeof(int32_t));

// The type of the large matrices for the header's file type; nothing for a
// file type ggml does not map (it aborts on those).
std::optional<ggml_type> weight_type(int32_t ftype) {
  if (ftype < 0) return std::nullopt;
  const auto type = static_cast<ggml_ftype>(ftype % GGML_QNT_VERSION_FACTOR);
  switch (type) {
    case GGML_FTYPE_ALL_F32:
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_BF16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q1_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_MXFP4:
    case GGML_FTYPE_MOSTLY_NVFP4:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
    case GGML_FTYPE_MOSTLY_IQ2_XS:
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S:
    case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_IQ4_NL:
    case GGML_FTYPE_MOSTLY_IQ4_XS:
    case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S:
      return ggml_ftype_to_ggml_type(type);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> hparams_problem(const Hparams& h) {
  const std::pair<const char*, int32_t> sizes[] = {
      {"n_vocab", h.n_vocab},
      {"n_audio_ctx", h.n_audio_ctx},
      {"n_audio_state", h.n_audio_state},
      {"n_audio_head", h.n_audio_head},
      {"n_audio_layer", h.n_audio_layer},
      {"n_text_ctx", h.n_text_ctx},
      {"n_text_state", h.n_text_state},
      {"n_text_head", h.n_text_head},
      {"n_text_layer", h.n_text_layer},
      {"n_mels", h.n_mels},
  };
  for (const auto& [name, value] : sizes) {
    if (value < 1) return fmt::format("{} is {}", name, value);
  }
  if (h.n_vocab < kMinVocab) {
    return fmt::format("a vocabulary of {} tokens, fewer than the special tokens need", h.n_vocab);
  }
  if (h.n_audio_state != h.n_text_state) {
    return fmt::format("audio width {} differs from text width {}", h.n_audio_state,
                       h.n_text_state);
  }
  // The layers' inner width is four times the state, in 32 bits.
  if (h.n_audio_state > std::numeric_limits<int32_t>::max() / 4) {
    return fmt::format("a width of {}", h.n_audio_state);
  }
  if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0) {
    return fmt::format("widths {} and {} do not split into {} and {} heads", h.n_audio_state,
                       h.n_text_state, h.n_audio_head, h.n_text_head);
  }
  if (!weight_type(h.ftype)) return fmt::format("unknown file type {}", h.ftype);
  return std::nullopt;
}

// One tensor of every layer: its name after the layer prefix, whether it
// has the weight type (else 32-bit floats) and its shape in units of the
// layer width (1 stands for the width, 4 for four times it).
struct LayerTensor {
  const char* name;
  bool weight;
  int rows;  // multiple of the width along the first dimension
  int cols;  // along the second; 0 for a vector
};

constexpr LayerTensor kLayerTensors[] = {
    {"mlp_ln.weight", false, 1, 0},    {"mlp_ln.bias", false, 1, 0},
    {"mlp.0.weight", true, 1, 4},      {"mlp.0.bias", false, 4, 0},
    {"mlp.2.weight", true, 4, 1},      {"mlp.2.bias", false, 1, 0},
    {"attn_ln.weight", false, 1, 0},   {"attn_ln.bias", false, 1, 0},
    {"attn.query.weight", true, 1, 1}, {"attn.query.bias", false, 1, 0},
    {"attn.key.weight", true, 1, 1},   {"attn.value.weight", true, 1, 1},
    {"attn.value.bias", false, 1, 0},  {"attn.out.weight", true, 1, 1},
    {"attn.out.bias", false, 1, 0},
};

constexpr LayerTensor kCrossTensors[] = {
    {"cross_attn_ln.weight", false, 1, 0},   {"cross_attn_ln.bias", false, 1, 0},
    {"cross_attn.query.weight", true, 1, 1}, {"cross_attn.query.bias", false, 1, 0},
    {"cross_attn.key.weight", true, 1, 1},   {"cross_attn.value.weight", true, 1, 1},
    {"cross_attn.value.bias", false, 1, 0},  {"cross_attn.out.weight", true, 1, 1},
    {"cross_attn.out.bias", false, 1, 0},
};

void add_layer(TensorTable& table, const std::string& prefix, std::span<const LayerTensor> tensors,
               ggml_type wtype, int64_t width) {
  for (const LayerTensor& t : tensors) {
    const int64_t cols = t.cols == 0 ? 1 : t.cols * width;
    table[prefix + t.name] = {t.weight ? wtype : GGML_TYPE_F32, {t.rows * width, cols, 1, 1}};
  }
}

// The tensors the library's loader creates for these hyper-parameters.
TensorTable whisper_tensors(const Hparams& h, ggml_type wtype) {
  const ggml_type conv = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  const int64_t audio = h.n_audio_state;
  const int64_t text = h.n_text_state;
  TensorTable table = {
      {"encoder.positional_embedding", {GGML_TYPE_F32, {audio, h.n_audio_ctx, 1, 1}}},
      {"encoder.conv1.weight", {conv, {3, h.n_mels, audio, 1}}},
      {"encoder.conv1.bias", {GGML_TYPE_F32, {1, audio, 1, 1}}},
      {"encoder.conv2.weight", {conv, {3, audio, audio, 1}}},
      {"encoder.conv2.bias", {GGML_TYPE_F32, {1, audio, 1, 1}}},
      {"encoder.ln_post.weight", {GGML_TYPE_F32, {audio, 1, 1, 1}}},
      {"encoder.ln_post.bias", {GGML_TYPE_F32, {audio, 1, 1, 1}}},
      {"decoder.positional_embedding", {GGML_TYPE_F32, {text, h.n_text_ctx, 1, 1}}},
      {"decoder.token_embedding.weight", {wtype, {text, h.n_vocab, 1, 1}}},
      {"decoder.ln.weight", {GGML_TYPE_F32, {text, 1, 1, 1}}},
      {"decoder.ln.bias", {GGML_TYPE_F32, {text, 1, 1, 1}}},
  };
  for (int32_t i = 0; i < h.n_audio_layer; ++i) {
    add_layer(table, fmt::format("encoder.blocks.{}.", i), kLayerTensors, wtype, audio);
  }
  for (int32_t i = 0; i < h.n_text_layer; ++i) {
    const std::string prefix = fmt::format("decoder.blocks.{}.", i);
    add_layer(table, prefix, kLayerTensors, wtype, text);
    add_layer(table, prefix, kCrossTensors, wtype, text);
  }
  return table;
}

}  // namespace

std::expected<uint64_t, std::string> check_whisper_file(ModelFile& file) {
  if (auto problem = check_ggml_magic(file)) return std::unexpected(std::move(*problem));
  Hparams h;
  if (!file.read_value(h)) return std::unexpected("cut short in its hyper-parameters");
  if (auto problem = hparams_problem(h)) return std::unexpected("hyper-parameters: " + *problem);

  int32_t n_mel = 0, n_fft = 0;
  if (!file.read_value(n_mel) || !file.read_value(n_fft)) {
    return std::unexpected("cut short in its mel filters");
  }
  // The loader sizes the filters in 32 bits.
  if (n_mel != h.n_mels || n_fft != kFftBins ||
      n_mel > std::numeric_limits<int32_t>::max() / kFftBins) {
    return std::unexpected(
        fmt::format("mel filters of {} x {}, expected {} x {}", n_mel, n_fft, h.n_mels, kFftBins));
  }
  if (!file.skip(uint64_t{sizeof(float)} * static_cast<uint64_t>(n_mel) *
                 static_cast<uint64_t>(n_fft))) {
    return std::unexpected("cut short in its mel filters");
  }

  int32_t n_tokens = 0;
  if (!file.read_value(n_tokens)) return std::unexpected("cut short before its vocabulary");
  if (n_tokens < 0) return std::unexpected(fmt::format("a vocabulary of {} entries", n_tokens));
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t length = 0;
    if (!file.read_value(length) || !file.skip(length)) {
      return std::unexpected(fmt::format("cut short in vocabulary entry {} of {}", i, n_tokens));
    }
  }

  // The records alone must fit before a table of that many tensors is made.
  const uint64_t promised = kTopTensors +
                            kEncoderLayerTensors * static_cast<uint64_t>(h.n_audio_layer) +
                            kDecoderLayerTensors * static_cast<uint64_t>(h.n_text_layer);
  if (promised * kMinRecord > file.size() - file.position()) {
    return std::unexpected(fmt::format("{} tensors promised, more than the file holds", promised));
  }
  return check_tensors(file, whisper_tensors(h, *weight_type(h.ftype)));
}

}  // namespace rev
