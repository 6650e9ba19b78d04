// Small transformers-layout Whisper checkpoints written by the tests, and a
// reader for the ggml model files the converter makes of them.
#ifndef REV_LISTEN_TESTS_SUPPORT_CHECKPOINT_FIXTURE_H_
#define REV_LISTEN_TESTS_SUPPORT_CHECKPOINT_FIXTURE_H_

#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <ggml.h>
#include <nlohmann/json.hpp>

namespace rev::models::testing {

// Builds a miniature Whisper checkpoint in memory, writes it as config, vocabulary and safetensors
// files, and parses a ggml model file back into plain fields. FixtureCheckpoint::make() fills the
// config, the vocabulary and the tensor list; a test may alter them, through tensor() for
// instance, before write() serialises them. Encoding and offsets are worked out only in that
// write, so late edits to values or raw bytes still give a consistent file. GgmlFile::read() takes
// the opposite direction, walking the bytes with one cursor. TempDir owns a fresh folder and
// deletes it with its contents when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X's in place, so the
    // template must be a writable string and path_ is taken from it only after the call.
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rev-convert-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports filesystem errors instead of throwing them, since an
    // exception leaving a destructor would end the test program.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time, possibly while the other owner still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// can be read back right after the call.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string; GgmlFile::read() then throws at its first
// field.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One tensor of a safetensors file: its values stored in `dtype` ("F32",
// "F16" or "BF16"), or, when given, the raw bytes as they are.
struct FixtureTensor {
  std::string name;
  std::string dtype;
  std::vector<int64_t> shape;
  std::vector<float> values;
  std::string raw;
};

// Keeps the upper half of the float, which is the sign, the 8 exponent bits and the top 7 mantissa
// bits. The rest is cut off, not rounded: 1.0f is 0x3F800000 and becomes 0x3F80.
inline uint16_t to_bf16(float f) { return static_cast<uint16_t>(std::bit_cast<uint32_t>(f) >> 16); }

inline std::string encode_values(const FixtureTensor& t) {
  std::string bytes;
  // Raw bytes win over values and need not agree with dtype or shape, which go into the header
  // unchanged. Without raw bytes, a dtype not handled below encodes to nothing.
  if (!t.raw.empty()) {
    bytes = t.raw;
  } else if (t.dtype == "F32") {
    bytes.assign(reinterpret_cast<const char*>(t.values.data()), t.values.size() * 4);
  } else if (t.dtype == "F16" || t.dtype == "BF16") {
    for (float v : t.values) {
      const uint16_t h = t.dtype == "F16" ? ggml_fp32_to_fp16(v) : to_bf16(v);
      bytes.append(reinterpret_cast<const char*>(&h), 2);
    }
  }
  return bytes;
}

// The file's bytes: header length, JSON header, data in the given order.
inline std::string safetensors_bytes(const std::vector<FixtureTensor>& tensors) {
  nlohmann::json header = {{"__metadata__", {{"format", "pt"}}}};
  std::string data;
  for (const FixtureTensor& t : tensors) {
    const std::string bytes = encode_values(t);
    // Offsets count from the start of the data section, not of the file, and the end is exclusive.
    // A first F32 tensor of 64 values gets 0 and 256, and the next one starts at 256.
    header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {data.size(), data.size() + bytes.size()}}};
    data += bytes;
  }
  const std::string text = header.dump();
  const uint64_t length = text.size();
  // The length prefix is copied in host byte order; safetensors defines it as little-endian, so
  // this relies on a little-endian machine.
  return std::string(reinterpret_cast<const char*>(&length), 8) + text + data;
}

// A whisper checkpoint of the real layout with small sizes: d_model 64, one
// layer on each side, 80 mel bands, a vocabulary of 7 tokens in a model of
// 12. Values are distinct and deterministic; the dtypes vary by tensor.
struct FixtureCheckpoint {
  nlohmann::json config;
  nlohmann::json vocab;
  std::vector<FixtureTensor> tensors;

  static FixtureCheckpoint make() {
    FixtureCheckpoint c;
    // These sizes are repeated as literal tensor shapes below (12, 6, 5, 64, 80, and 256 as 4 *
    // s), so a change here has to be made there as well.
    c.config = {{"vocab_size", 12},          {"max_source_positions", 6}, {"d_model", 64},
                {"encoder_attention_heads", 2}, {"encoder_layers", 1},      {"max_target_positions", 5},
                {"decoder_attention_heads", 2}, {"decoder_layers", 1},      {"num_mel_bins", 80},
                {"encoder_ffn_dim", 256},      {"decoder_ffn_dim", 256},   {"max_length", 448}};
    // Ids 0 to 6 are named here and write() adds id 7, which leaves 8 to 11 of the 12 embedding
    // rows without a token.
    c.vocab = {{"!", 0}, {"\xc4\xa0hello", 1}, {"\xc4\x8a", 2}, {"\xc3\x83\xc2\xa9", 3},
               {"", 4},  {"<|endoftext|>", 5}, {"\xc4\x80", 6}};
    int index = 0;
    auto add = [&](const std::string& name, std::vector<int64_t> shape, const char* dtype = "F32") {
      size_t n = 1;
      for (int64_t d : shape) n *= static_cast<size_t>(d);
      std::vector<float> values(n);
      // The index shifts the phase for each tensor, so two tensors of the same shape still differ:
      // the first starts at sin(0), the second at sin(1). Adding a tensor in the middle changes
      // the values of those after it.
      for (size_t i = 0; i < n; ++i) values[i] = std::sin(0.37f * static_cast<float>(i) + static_cast<float>(index));
      ++index;
      c.tensors.push_back({name, dtype, std::move(shape), std::move(values), {}});
    };
    const int64_t s = 64;
    auto attention = [&](const std::string& p, bool self) {
      // k_proj has no bias, unlike the three projections below. Its dtype depends on the kind of
      // attention, so a decoder layer holds both half-precision formats.
      add(p + ".k_proj.weight", {s, s}, self ? "F16" : "BF16");
      for (const char* m : {".q_proj", ".v_proj", ".out_proj"}) {
        add(p + m + ".weight", {s, s});
        add(p + m + ".bias", {s});
      }
    };
    auto layer = [&](const std::string& p, bool cross) {
      attention(p + ".self_attn", true);
      add(p + ".self_attn_layer_norm.weight", {s});
      add(p + ".self_attn_layer_norm.bias", {s}, "BF16");
      if (cross) {
        attention(p + ".encoder_attn", false);
        add(p + ".encoder_attn_layer_norm.weight", {s});
        add(p + ".encoder_attn_layer_norm.bias", {s});
      }
      add(p + ".fc1.weight", {4 * s, s});
      add(p + ".fc1.bias", {4 * s});
      add(p + ".fc2.weight", {s, 4 * s}, "F16");
      add(p + ".fc2.bias", {s});
      add(p + ".final_layer_norm.weight", {s});
      add(p + ".final_layer_norm.bias", {s});
    };
    add("model.encoder.conv1.weight", {s, 80, 3});
    add("model.encoder.conv1.bias", {s});
    add("model.encoder.conv2.weight", {s, s, 3}, "F16");
    add("model.encoder.conv2.bias", {s});
    add("model.encoder.embed_positions.weight", {6, s});
    layer("model.encoder.layers.0", false);
    add("model.encoder.layer_norm.weight", {s});
    add("model.encoder.layer_norm.bias", {s});
    add("model.decoder.embed_tokens.weight", {12, s});
    add("model.decoder.embed_positions.weight", {5, s});
    layer("model.decoder.layers.0", true);
    add("model.decoder.layer_norm.weight", {s});
    add("model.decoder.layer_norm.bias", {s});
    // Same shape as the decoder's embed_tokens but different values, so mistaking one for the
    // other shows in the data.
    add("proj_out.weight", {12, s});
    return c;
  }

  // The reference points into the vector, so it is valid only until a tensor is added or removed.
  FixtureTensor& tensor(const std::string& name) {
    for (FixtureTensor& t : tensors) {
      if (t.name == name) return t;
    }
    throw std::runtime_error("no fixture tensor " + name);
  }

  // The folder must already exist, because opening a file for writing does not create it.
  void write(const std::filesystem::path& dir) const {
    write_file(dir / "config.json", config.dump());
    write_file(dir / "vocab.json", vocab.dump());
    write_file(dir / "added_tokens.json", R"({"<|startoftranscript|>": 7})");
    write_file(dir / "model.safetensors", safetensors_bytes(tensors));
  }
};

// A ggml model file as the converter writes it, read back whole.
struct GgmlFile {
  struct Tensor {
    int32_t type = -1;
    std::vector<int32_t> ne;  // innermost first
    std::string data;
    int64_t elements() const {
      int64_t n = 1;
      for (int32_t d : ne) n *= d;
      return n;
    }
    // The values, through ggml's own conversion for the type.
    std::vector<float> values() const {
      std::vector<float> out(static_cast<size_t>(elements()));
      if (type == GGML_TYPE_F32) {
        std::memcpy(out.data(), data.data(), out.size() * sizeof(float));
        return out;
      }
      // Other types go through ggml's converter, which takes the element count, not the byte
      // count.
      ggml_get_type_traits(static_cast<ggml_type>(type))->to_float(data.data(), out.data(), elements());
      return out;
    }
  };
  uint32_t magic = 0;
  std::vector<int32_t> hparams;  // the 11 header numbers, ftype last
  int32_t n_mel = 0, n_fft = 0;
  std::vector<float> filters;
  std::vector<std::string> tokens;
  std::vector<std::string> order;  // tensor names in file order
  std::map<std::string, Tensor> tensors;

  static GgmlFile read(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    size_t at = 0;
    // Every read goes through this cursor, so a truncated file throws instead of being read past
    // its end.
    auto take = [&](void* out, size_t n) {
      if (at + n > bytes.size()) throw std::runtime_error("ggml file ends early");
      std::memcpy(out, bytes.data() + at, n);
      at += n;
    };
    auto i32 = [&] {
      int32_t v;
      take(&v, 4);
      return v;
    };
    GgmlFile f;
    take(&f.magic, 4);
    for (int i = 0; i < 11; ++i) f.hparams.push_back(i32());
    f.n_mel = i32();
    f.n_fft = i32();
    f.filters.resize(static_cast<size_t>(f.n_mel) * f.n_fft);
    take(f.filters.data(), f.filters.size() * 4);
    const int32_t n_tokens = i32();
    for (int32_t i = 0; i < n_tokens; ++i) {
      std::string token(static_cast<size_t>(i32()), '\0');
      take(token.data(), token.size());
      f.tokens.push_back(std::move(token));
    }
    // The tensors have no count in front of them; they run to the end of the file, and a partial
    // last record makes take() throw.
    while (at < bytes.size()) {
      const int32_t n_dims = i32();
      const int32_t name_length = i32();
      Tensor t;
      t.type = i32();
      for (int i = 0; i < n_dims; ++i) t.ne.push_back(i32());
      std::string name(static_cast<size_t>(name_length), '\0');
      take(name.data(), name.size());
      const auto type = static_cast<ggml_type>(t.type);
      // The size is bytes per row times the number of rows, as ggml sizes types by whole rows. For
      // F16 with ne {64, 256}, a row is 128 bytes and 16384 / 64 gives 256 rows, so 32768 bytes.
      t.data.resize(ggml_row_size(type, t.ne[0]) * static_cast<size_t>(t.elements() / t.ne[0]));
      take(t.data.data(), t.data.size());
      // A repeated name appears twice in order, while the map keeps only the last tensor.
      f.order.push_back(name);
      f.tensors[name] = std::move(t);
    }
    return f;
  }
};

}  // namespace rev::models::testing

#endif  // REV_LISTEN_TESTS_SUPPORT_CHECKPOINT_FIXTURE_H_
