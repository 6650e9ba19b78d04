/*
 * Checks a voice-activity model before whisper.cpp loads it. The header is read in file order and
 * compared with the one architecture accepted here, then turned into a table of 15 tensors that
 * check_tensors() compares with the rest of the file. The order matters: the layer count must be
 * right before the layer sizes are read, and the sizes before the table is built from them. Each
 * refusal returns its reason as text, and success returns the end of the tensor data.
 */
#include "model_check/vad_file_check.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <ggml.h>

#include "model_check/tensor_check.h"

namespace rev {

namespace {

// The model the library's VAD graph is built for; its sizes are written
// into the graph (bias shapes, the STFT's four frames per window), so a
// header that differs makes ggml abort or the graph compute something else.
constexpr int32_t kWindow = 512;
constexpr int32_t kEncoderLayers = 4;
// Layers are chained: each input count from the second layer on equals the output count of the
// layer before, as in 129 to 128, then 128 to 64.
constexpr std::array<int32_t, kEncoderLayers> kInChannels = {129, 128, 64, 64};
constexpr std::array<int32_t, kEncoderLayers> kOutChannels = {128, 64, 64, 128};
constexpr int32_t kKernel = 3;
constexpr int32_t kLstmInput = 128;
constexpr int32_t kLstmHidden = 128;
constexpr int32_t kFinalIn = 128;
constexpr int32_t kFinalOut = 1;

// The header after the model type and version, in file order.
struct Hparams {
  int32_t n_window;
  int32_t n_context;
  int32_t n_encoder_layers;
  // Layer i starts at 3 * i: layer 2 takes entries 6, 7 and 8, which must be 64, 64 and 3.
  std::array<int32_t, 3 * kEncoderLayers> encoder;  // in, out, kernel per layer
  int32_t lstm_input_size;
  int32_t lstm_hidden_size;
  int32_t final_conv_in;
  int32_t final_conv_out;
};

// Names the first mismatch it meets, as a phrase the caller puts after its own prefix; nothing
// means the sizes all fit.
std::optional<std::string> architecture_problem(const Hparams& h) {
  if (h.n_window != kWindow) return fmt::format("windows of {} samples", h.n_window);
  for (int i = 0; i < kEncoderLayers; ++i) {
    const int32_t in = h.encoder[3 * i], out = h.encoder[3 * i + 1], kernel = h.encoder[3 * i + 2];
    if (in != kInChannels[i] || out != kOutChannels[i] || kernel != kKernel) {
      return fmt::format("encoder layer {} of {} to {} channels with kernel {}", i, in, out,
                         kernel);
    }
  }
  if (h.lstm_input_size != kLstmInput || h.lstm_hidden_size != kLstmHidden) {
    return fmt::format("an LSTM of {} to {}", h.lstm_input_size, h.lstm_hidden_size);
  }
  if (h.final_conv_in != kFinalIn || h.final_conv_out != kFinalOut) {
    return fmt::format("an output of {} to {}", h.final_conv_in, h.final_conv_out);
  }
  return std::nullopt;
}

// Builds the shapes in ggml's order, with the row length first. The header must have passed
// architecture_problem(), which makes the sizes used here positive.
TensorTable vad_tensors(const Hparams& h) {
  // Widened to 64 bits before the products below; with 128 the LSTM weights are 128 by 512 and
  // each of its biases has 512 values.
  const int64_t hidden = h.lstm_hidden_size;
  TensorTable table = {
      {"_model.stft.forward_basis_buffer", {GGML_TYPE_F16, {256, 1, 258, 1}}},
      {"_model.decoder.rnn.weight_ih", {GGML_TYPE_F32, {hidden, 4 * hidden, 1, 1}}},
      {"_model.decoder.rnn.weight_hh", {GGML_TYPE_F32, {hidden, 4 * hidden, 1, 1}}},
      {"_model.decoder.rnn.bias_ih", {GGML_TYPE_F32, {4 * hidden, 1, 1, 1}}},
      {"_model.decoder.rnn.bias_hh", {GGML_TYPE_F32, {4 * hidden, 1, 1, 1}}},
      {"_model.decoder.decoder.2.weight", {GGML_TYPE_F16, {h.final_conv_in, 1, 1, 1}}},
      {"_model.decoder.decoder.2.bias", {GGML_TYPE_F32, {1, 1, 1, 1}}},
  };
  for (int i = 0; i < kEncoderLayers; ++i) {
    const std::string prefix = fmt::format("_model.encoder.{}.reparam_conv.", i);
    const int64_t in = h.encoder[3 * i], out = h.encoder[3 * i + 1], kernel = h.encoder[3 * i + 2];
    // Layer 0 gives {3, 129, 128, 1}: 49536 F16 values, or 99072 bytes, with a bias of 128 F32
    // values.
    table[prefix + "weight"] = {GGML_TYPE_F16, {kernel, in, out, 1}};
    table[prefix + "bias"] = {GGML_TYPE_F32, {out, 1, 1, 1}};
  }
  return table;
}

}  // namespace

std::expected<uint64_t, std::string> check_vad_file(ModelFile& file) {
  if (auto problem = check_ggml_magic(file)) return std::unexpected(std::move(*problem));
  int32_t type_length = 0;
  if (!file.read_value(type_length)) return std::unexpected("cut short in its model type");
  // The type's text is stepped over without being compared, and a length of 0 is accepted.
  if (type_length < 0 || !file.skip(static_cast<uint64_t>(type_length))) {
    return std::unexpected(fmt::format("a model type of {} bytes", type_length));
  }
  std::array<int32_t, 3> version;
  Hparams h;
  if (!file.read_value(version) || !file.read_value(h.n_window) || !file.read_value(h.n_context) ||
      !file.read_value(h.n_encoder_layers)) {
    return std::unexpected("cut short in its hyper-parameters");
  }
  // The graph has exactly four encoder layers.
  if (h.n_encoder_layers != kEncoderLayers) {
    return std::unexpected(fmt::format("{} encoder layers", h.n_encoder_layers));
  }
  // The array is filled by one read of 48 bytes, three 32-bit values for each of the four layers.
  if (!file.read_value(h.encoder) || !file.read_value(h.lstm_input_size) ||
      !file.read_value(h.lstm_hidden_size) || !file.read_value(h.final_conv_in) ||
      !file.read_value(h.final_conv_out)) {
    return std::unexpected("cut short in its hyper-parameters");
  }
  if (auto problem = architecture_problem(h)) {
    return std::unexpected("not the Silero model the library runs: " + *problem);
  }
  // The position now stands just past the header, where the first tensor record begins.
  return check_tensors(file, vad_tensors(h));
}

}  // namespace rev
