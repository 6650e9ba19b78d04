/*
 * Turns a Whisper checkpoint folder into one ggml model file. The configuration gives the header
 * and, through it, the list of tensors the model must have; the checkpoint's tensors are matched
 * to that list by name and shape before any output is written. The tensors are then read, encoded
 * and written in the list's order to a temporary file, which is renamed once complete. Failures
 * travel back as error texts, and the first one ends the conversion.
 */
#include "models/convert.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <ggml.h>
#include <nlohmann/json.hpp>

#include "models/checkpoint_config.h"
#include "models/ggml_writer.h"
#include "models/mel_filters.h"
#include "models/safetensors.h"
#include "models/tensor_names.h"
#include "models/vocab_bytes.h"
#include "models/whisper_layout.h"

namespace rev::models {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Whisper's spectrogram: 16 kHz audio, 400-sample frames.
constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;

// The two values go different ways: `type` drives the encoding of the tensors, while `ftype` goes
// into the file's header.
struct WeightType {
  ggml_type type;
  int32_t ftype;  // the header's value
};

std::expected<WeightType, std::string> parse_weight_type(const std::string& name) {
  static const std::pair<const char*, ggml_ftype> kQuantised[] = {
      {"q4_0", GGML_FTYPE_MOSTLY_Q4_0}, {"q4_1", GGML_FTYPE_MOSTLY_Q4_1}, {"q5_0", GGML_FTYPE_MOSTLY_Q5_0},
      {"q5_1", GGML_FTYPE_MOSTLY_Q5_1}, {"q8_0", GGML_FTYPE_MOSTLY_Q8_0}, {"q2_k", GGML_FTYPE_MOSTLY_Q2_K},
      {"q3_k", GGML_FTYPE_MOSTLY_Q3_K}, {"q4_k", GGML_FTYPE_MOSTLY_Q4_K}, {"q5_k", GGML_FTYPE_MOSTLY_Q5_K},
      {"q6_k", GGML_FTYPE_MOSTLY_Q6_K},
  };
  // An empty name means f16, the default when no quantisation is asked for.
  if (name.empty() || name == "f16") return WeightType{GGML_TYPE_F16, GGML_FTYPE_MOSTLY_F16};
  if (name == "f32") return WeightType{GGML_TYPE_F32, GGML_FTYPE_ALL_F32};
  std::string known = "f16, f32";
  for (const auto& [q, ftype] : kQuantised) {
    // Quantised files carry the quantisation format's version in the header.
    if (name == q) return WeightType{ggml_ftype_to_ggml_type(ftype), GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + ftype};
    known += std::string(", ") + q;
  }
  return std::unexpected("unknown quantisation type \"" + name + "\" (known: " + known + ")");
}

std::expected<json, std::string> read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  // Without exceptions a syntax error yields a discarded value. Any valid JSON passes, even a bare
  // number, so callers check for the shape they need.
  json value = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(path.string() + " is not valid JSON");
  return value;
}

// model.safetensors, or the shards its index names.
std::expected<std::vector<SafetensorsFile>, std::string> open_weights(const fs::path& dir) {
  std::vector<SafetensorsFile> files;
  std::error_code ec;
  // The single file wins when both it and an index are present.
  if (fs::exists(dir / "model.safetensors", ec)) {
    auto file = SafetensorsFile::open(dir / "model.safetensors");
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
    return files;
  }
  if (!fs::exists(dir / "model.safetensors.index.json", ec)) {
    return std::unexpected("no model.safetensors in " + dir.string() +
                           " (checkpoints saved only as PyTorch pickles are not read)");
  }
  auto index = read_json(dir / "model.safetensors.index.json");
  if (!index) return std::unexpected(index.error());
  const auto map = index->find("weight_map");
  if (!index->is_object() || map == index->end() || !map->is_object()) {
    return std::unexpected("model.safetensors.index.json has no weight_map");
  }
  // The index maps many tensors to few shards; the set leaves each shard to be opened once, in
  // name order.
  std::set<std::string> shards;
  for (const auto& [tensor, shard] : map->items()) {
    // A name with a slash is refused, so shards are looked up directly in the checkpoint's folder.
    if (!shard.is_string() || shard.get<std::string>().find('/') != std::string::npos) {
      return std::unexpected("model.safetensors.index.json: bad shard name for " + tensor);
    }
    shards.insert(shard.get<std::string>());
  }
  for (const std::string& shard : shards) {
    auto file = SafetensorsFile::open(dir / shard);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

// Dropping the dimensions of 1 lets shapes that differ only in them compare equal: [384, 1] and
// [384] both give [384]. The order of the rest still counts, so [80, 384] does not match [384,
// 80].
std::vector<int64_t> squeezed(const std::vector<int64_t>& shape) {
  std::vector<int64_t> out;
  for (int64_t d : shape) {
    if (d != 1) out.push_back(d);
  }
  return out;
}

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Points into the vector of open files and their tensor lists, so those must outlive it and stay
// unchanged.
struct Source {
  const SafetensorsFile* file;
  const SafetensorsTensor* tensor;
};

// Each layout tensor's checkpoint tensor, checked by name and shape.
std::expected<std::vector<Source>, std::string> match_tensors(const std::vector<SafetensorsFile>& files,
                                                              const std::vector<LayoutTensor>& layout) {
  std::map<std::string, Source> by_name;
  for (const SafetensorsFile& file : files) {
    for (const SafetensorsTensor& tensor : file.tensors()) {
      auto name = ggml_tensor_name(tensor.name);
      if (!name) return std::unexpected(name.error());
      // A name can be recognised yet have no ggml counterpart; such a tensor is skipped, unlike an
      // error, which ends the matching.
      if (!*name) continue;
      // Checked under the ggml name and across all shards, so two checkpoint names that map to the
      // same tensor are caught as well.
      if (!by_name.emplace(**name, Source{&file, &tensor}).second) {
        return std::unexpected("the checkpoint holds " + **name + " twice");
      }
    }
  }
  std::vector<Source> sources;
  for (const LayoutTensor& wanted : layout) {
    const auto it = by_name.find(wanted.name);
    if (it == by_name.end()) return std::unexpected("the checkpoint has no tensor for " + wanted.name);
    const SafetensorsTensor& tensor = *it->second.tensor;
    if (squeezed(tensor.shape) != squeezed(wanted.shape)) {
      return std::unexpected("tensor " + tensor.name + " has shape " + shape_text(tensor.shape) + ", not the " +
                             shape_text(wanted.shape) + " that config.json implies");
    }
    // Added in layout order: entry i belongs to layout[i], which write_model relies on when it
    // walks both by one index.
    sources.push_back(it->second);
    // Removing each match leaves only the checkpoint tensors that the layout did not ask for, and
    // any such leftover is an error below.
    by_name.erase(it);
  }
  if (!by_name.empty()) {
    return std::unexpected("tensor " + by_name.begin()->second.tensor->name + " (" + by_name.begin()->first +
                           ") has no place in a whisper model with this config.json");
  }
  return sources;
}

// The tensor's data in `type`. Quantised types start from the f16 values,
// as whisper.cpp's quantiser does from an f16 file.
std::vector<uint8_t> encode(std::vector<float>& values, const LayoutTensor& tensor, ggml_type type) {
  const auto n = static_cast<int64_t>(values.size());
  if (type == GGML_TYPE_F32) {
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::copy_n(reinterpret_cast<const uint8_t*>(values.data()), bytes.size(), bytes.data());
    return bytes;
  }
  std::vector<ggml_fp16_t> halves(values.size());
  ggml_fp32_to_fp16_row(values.data(), halves.data(), n);
  if (type == GGML_TYPE_F16) {
    std::vector<uint8_t> bytes(halves.size() * sizeof(ggml_fp16_t));
    std::copy_n(reinterpret_cast<const uint8_t*>(halves.data()), bytes.size(), bytes.data());
    return bytes;
  }
  // Writes the rounded values back over the caller's floats, so `values` no longer holds the
  // original precision after a quantised encoding.
  ggml_fp16_to_fp32_row(halves.data(), values.data(), n);
  // Quantisation works row by row along the last dimension: a shape of [4, 256] has 1024 values,
  // so 4 rows of 256. The row length must be a multiple of the type's block size, which
  // convert_checkpoint checks beforehand.
  const int64_t row = tensor.shape.back();
  const int64_t rows = n / row;
  std::vector<uint8_t> bytes(ggml_row_size(type, row) * rows);
  const size_t written = ggml_quantize_chunk(type, values.data(), bytes.data(), 0, rows, row, nullptr);
  bytes.resize(written);
  return bytes;
}

std::expected<void, std::string> write_model(const fs::path& path, const GgmlHparams& hparams,
                                             const std::vector<std::string>& tokens,
                                             const std::vector<LayoutTensor>& layout,
                                             const std::vector<Source>& sources, ggml_type weights) {
  auto writer = GgmlWriter::create(path);
  if (!writer) return std::unexpected(writer.error());
  // The calls follow the file's layout: header, mel filters, vocabulary, then tensors. Their
  // outcome is not looked at here; the result of finish() decides whether the file was written.
  writer->write_header(hparams);
  // A 400-sample transform of real audio has 400 / 2 + 1 = 201 distinct frequency bins, the width
  // of each filter.
  writer->write_filters(hparams.n_mels, kFftSize / 2 + 1, slaney_mel_filters(hparams.n_mels, kSampleRate, kFftSize));
  writer->write_vocab(tokens);
  for (size_t i = 0; i < layout.size(); ++i) {
    // Tensors are loaded and encoded one at a time, so the float copy of the whole model is never
    // in memory at once.
    auto values = sources[i].file->read_f32(*sources[i].tensor);
    if (!values) return std::unexpected(values.error());
    // Asked per tensor, since the layout may keep some tensors in another type than the one chosen
    // for the weights.
    const ggml_type type = stored_type(layout[i], weights);
    const std::vector<uint8_t> bytes = encode(*values, layout[i], type);
    writer->write_tensor(layout[i].name, layout[i].shape, type, bytes.data(), bytes.size());
  }
  return writer->finish();
}

}  // namespace

std::expected<void, std::string> convert_checkpoint(const fs::path& checkpoint_dir, const fs::path& out_file,
                                                    const ConvertOptions& options) {
  // Checked first, so a mistyped name fails before any file of the checkpoint is read.
  const auto weights = parse_weight_type(options.quantize);
  if (!weights) return std::unexpected(weights.error());

  auto config = read_json(checkpoint_dir / "config.json");
  if (!config) return std::unexpected(config.error());
  auto hparams = hparams_from_config(*config);
  if (!hparams) return std::unexpected(hparams.error());
  hparams->ftype = weights->ftype;

  auto vocab_json = read_json(checkpoint_dir / "vocab.json");
  if (!vocab_json) return std::unexpected(vocab_json.error());
  auto tokens = vocab_in_id_order(*vocab_json);
  if (!tokens) return std::unexpected("vocab.json: " + tokens.error());
  // Fewer tokens than vocab_size are accepted, more are not: a vocab_size of 100 takes 100 tokens
  // but refuses 101.
  if (tokens->size() > static_cast<size_t>(hparams->n_vocab)) {
    return std::unexpected("vocab.json holds " + std::to_string(tokens->size()) + " tokens, more than the " +
                           std::to_string(hparams->n_vocab) + " of config.json's vocab_size");
  }

  auto files = open_weights(checkpoint_dir);
  if (!files) return std::unexpected(files.error());
  const std::vector<LayoutTensor> layout = whisper_layout(*hparams);
  auto sources = match_tensors(*files, layout);
  if (!sources) return std::unexpected(sources.error());
  // Tests all rows up front, so an unsuitable type fails before encoding starts. With a block of
  // 256, rows of 512 pass and rows of 384 are refused, as 128 values would be left over. Tensors
  // stored in another type are exempt.
  if (ggml_is_quantized(weights->type)) {
    const int64_t block = ggml_blck_size(weights->type);
    for (const LayoutTensor& tensor : layout) {
      if (stored_type(tensor, weights->type) == weights->type && tensor.shape.back() % block != 0) {
        return std::unexpected(options.quantize + " needs rows of a multiple of " + std::to_string(block) +
                               " values; " + tensor.name + " has rows of " + std::to_string(tensor.shape.back()));
      }
    }
  }

  // The temporary name lies in the same folder as the target, so the rename stays within one file
  // system and `out_file` does not appear half written.
  fs::path partial = out_file;
  partial += ".converting";
  auto written = write_model(partial, *hparams, *tokens, layout, *sources, weights->type);
  std::error_code ec;
  if (written) {
    fs::rename(partial, out_file, ec);
    if (!ec) return {};
    written = std::unexpected("cannot rename " + partial.string() + " to " + out_file.string() + ": " + ec.message());
  }
  // Reached when writing or renaming failed. The error text is already in `written`, so reusing
  // `ec` loses nothing, and a failed removal does not hide the first error.
  fs::remove(partial, ec);
  return written;
}

}  // namespace rev::models
