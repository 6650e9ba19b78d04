// Writes a whisper.cpp model file with the hyper-parameters and tensor layout
// of a published whisper model and all-zero weights (but for the two tensors
// that make end-of-text certain, see write_tensor), for benchmarks: its
//
// The tensor list comes from a small model of the same format (the test
// model): every dimension that is the source's state width, four times it,
// its vocabulary or its mel count is scaled to the layout's, and the first
// encoder and decoder block are repeated for each layer. Quantized weights
// become f16 (whisper.cpp's quantize tool makes q5_0/q8_0/q4_0 from it); f16
// and f32 tensors keep their type. The vocabulary is copied from the source
// (whisper.cpp adds the special tokens a larger n_vocab needs).
//
//   make_layout_model <source.bin> <layout> <out.bin>
//   make_layout_model --list
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Layout {
  const char* name;
  int32_t n_vocab;
  int32_t n_state;
  int32_t n_head;
  int32_t n_audio_layer;
  int32_t n_text_layer;
  int32_t n_mels;
};

constexpr std::array kLayouts{
    Layout{"tiny", 51865, 384, 6, 4, 4, 80},
    Layout{"base", 51865, 512, 8, 6, 6, 80},
    Layout{"small", 51865, 768, 12, 12, 12, 80},
    Layout{"medium", 51865, 1024, 16, 24, 24, 80},
    Layout{"large-v3", 51866, 1280, 20, 32, 32, 128},
    Layout{"large-v3-turbo", 51866, 1280, 20, 32, 4, 128},
};

// The file's header fields, in file order.
struct Hparams {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

struct Tensor {
  std::string name;
  int32_t type = 0;
  std::vector<int32_t> ne;
};

struct Source {
  Hparams hp{};
  int32_t filter_fft = 0;
  std::vector<float> filters;
  std::vector<std::string> vocab;
  std::vector<Tensor> tensors;
};

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kF32 = 0, kF16 = 1;

// Bytes per block and elements per block of the ggml types a whisper file holds.
std::optional<std::pair<int64_t, int64_t>> block_of(int32_t type) {
  switch (type) {
    case 0: return std::pair{4, 1};    // f32
    case 1: return std::pair{2, 1};    // f16
    case 2: return std::pair{18, 32};  // q4_0
    case 3: return std::pair{20, 32};  // q4_1
    case 6: return std::pair{22, 32};  // q5_0
    case 7: return std::pair{24, 32};  // q5_1
    case 8: return std::pair{34, 32};  // q8_0
    default: return std::nullopt;
  }
}

template <typename T>
bool get(std::ifstream& in, T& v) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof v));
}

template <typename T>
void put(std::ofstream& out, const T& v) {
  out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads the header, filters, vocabulary and tensor list of `path`; an empty
// result after printing why when it is not a whisper.cpp model file.
std::optional<Source> read_source(const char* path) {
  std::ifstream in(path, std::ios::binary);
  Source s;
  uint32_t magic = 0;
  if (!in || !get(in, magic) || magic != kMagic || !get(in, s.hp)) {
    std::fprintf(stderr, "%s: not a whisper.cpp model file\n", path);
    return std::nullopt;
  }
  int32_t n_mel = 0;
  if (!get(in, n_mel) || !get(in, s.filter_fft) || n_mel != s.hp.n_mels || s.filter_fft <= 0) {
    std::fprintf(stderr, "%s: bad mel filters\n", path);
    return std::nullopt;
  }
  s.filters.resize(static_cast<size_t>(n_mel) * s.filter_fft);
  in.read(reinterpret_cast<char*>(s.filters.data()), s.filters.size() * sizeof(float));
  int32_t n_vocab = 0;
  if (!in || !get(in, n_vocab) || n_vocab <= 0) {
    std::fprintf(stderr, "%s: bad vocabulary\n", path);
    return std::nullopt;
  }
  s.vocab.resize(n_vocab);
  for (auto& word : s.vocab) {
    uint32_t len = 0;
    if (!get(in, len)) return std::nullopt;
    word.resize(len);
    in.read(word.data(), len);
  }
  while (true) {
    int32_t n_dims = 0, length = 0, type = 0;
    if (!get(in, n_dims)) break;
    if (!get(in, length) || !get(in, type) || n_dims < 1 || n_dims > 4 || length <= 0) {
      std::fprintf(stderr, "%s: bad tensor header\n", path);
      return std::nullopt;
    }
    Tensor t;
    t.type = type;
    t.ne.resize(n_dims);
    int64_t elements = 1;
    for (auto& n : t.ne) {
      get(in, n);
      elements *= n;
    }
    t.name.resize(length);
    in.read(t.name.data(), length);
    const auto block = block_of(type);
    if (!in || !block) {
      std::fprintf(stderr, "%s: tensor %s has an unknown type %d\n", path, t.name.c_str(), type);
      return std::nullopt;
    }
    in.seekg(elements / block->second * block->first, std::ios::cur);
    s.tensors.push_back(std::move(t));
  }
  return s;
}

// Maps one source dimension to the layout's.
int32_t scale_dim(const Hparams& src, const Layout& to, int32_t n) {
  if (n == src.n_audio_state) return to.n_state;
  if (n == 4 * src.n_audio_state) return 4 * to.n_state;
  if (n == src.n_vocab) return to.n_vocab;
  if (n == src.n_mels) return to.n_mels;
  return n;  // contexts (1500, 448), the conv kernel (3) and 1
}

void write_zeros(std::ofstream& out, int64_t bytes) {
  static const std::vector<char> zeros(1 << 20, 0);
  while (bytes > 0) {
    const auto n = std::min<int64_t>(bytes, zeros.size());
    out.write(zeros.data(), n);
    bytes -= n;
  }
}

// Writes the tensor's header and zero data, except for the two tensors that
// fix what every decode says. The final layer norm's bias is all ones, and so
// is the end-of-text row of the token embedding, with the "." row at 0.99:
// end-of-text's logit is the state width, "."'s just below it, every other
// token's zero, whatever the audio. whisper.cpp bars end-of-text as the
// first token, so a decode says "." with certainty and then ends: empty text
// after the acceptance checks, no temperature fallback, and the cost of the
// encoder and two decoder steps. All-zero logits would instead run every
// decode to its token limit repeating token 0, and fall back at every
// temperature.
void write_tensor(std::ofstream& out, const Tensor& t, int32_t eot, int32_t dot) {
  const auto [bytes, per] = *block_of(t.type);
  int64_t elements = 1;
  for (auto n : t.ne) elements *= n;
  put(out, static_cast<int32_t>(t.ne.size()));
  put(out, static_cast<int32_t>(t.name.size()));
  put(out, t.type);
  for (auto n : t.ne) put(out, n);
  out.write(t.name.data(), t.name.size());
  if (t.name == "decoder.ln.bias" && t.type == kF32) {
    const std::vector<float> ones(elements, 1.0f);
    out.write(reinterpret_cast<const char*>(ones.data()), ones.size() * sizeof(float));
    return;
  }
  if (t.name == "decoder.token_embedding.weight" && t.type == kF16 && t.ne.size() == 2) {
    const int64_t row = t.ne[0];
    const std::vector<uint16_t> ones(row, 0x3c00);    // f16 1.0
    const std::vector<uint16_t> almost(row, 0x3beb);  // f16 0.9897
    int64_t at = 0;
    for (const auto& [id, values] : {std::pair{dot, &almost}, std::pair{eot, &ones}}) {
      write_zeros(out, (id - at) * row * 2);
      out.write(reinterpret_cast<const char*>(values->data()), row * 2);
      at = id + 1;
    }
    write_zeros(out, (elements - at * row) * 2);
    return;
  }
  write_zeros(out, elements / per * bytes);
}

Tensor scaled(const Source& s, const Layout& to, const Tensor& t, std::string name) {
  Tensor r{std::move(name), t.type == kF32 ? kF32 : kF16, {}};
  for (auto n : t.ne) r.ne.push_back(scale_dim(s.hp, to, n));
  return r;
}

bool write_layout(const Source& s, const Layout& to, const char* path) {
  if (s.hp.n_audio_state != s.hp.n_text_state) {
    std::fprintf(stderr, "source model: encoder and decoder widths differ\n");
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", path);
    return false;
  }
  const Hparams hp{to.n_vocab, s.hp.n_audio_ctx, to.n_state, to.n_head, to.n_audio_layer,
                   s.hp.n_text_ctx, to.n_state, to.n_head, to.n_text_layer, to.n_mels, kF16};
  put(out, kMagic);
  put(out, hp);
  // Mel filters: the source's when the mel count matches, otherwise zeros
  // (their values do not change the cost).
  put(out, to.n_mels);
  put(out, s.filter_fft);
  if (to.n_mels == s.hp.n_mels) {
    out.write(reinterpret_cast<const char*>(s.filters.data()), s.filters.size() * sizeof(float));
  } else {
    write_zeros(out, static_cast<int64_t>(to.n_mels) * s.filter_fft * sizeof(float));
  }
  put(out, static_cast<int32_t>(s.vocab.size()));
  for (const auto& word : s.vocab) {
    put(out, static_cast<uint32_t>(word.size()));
    out.write(word.data(), word.size());
  }

  // whisper.cpp's end-of-text id: 50256, one more in multilingual vocabularies.
  const int32_t eot = to.n_vocab >= 51865 ? 50257 : 50256;
  const auto dot_at = std::find(s.vocab.begin(), s.vocab.end(), ".");
  if (dot_at == s.vocab.end() || dot_at - s.vocab.begin() >= eot) {
    std::fprintf(stderr, "source model: no \".\" token before end-of-text\n");
    return false;
  }
  const auto dot = static_cast<int32_t>(dot_at - s.vocab.begin());

  // Block tensors: the first block of each stack is the template, written
  // once per layer where the stack's first block tensor stood.
  struct Stack {
    std::string prefix;
    int32_t layers;
    bool written = false;
  };
  std::array stacks{Stack{"encoder.blocks.", to.n_audio_layer}, Stack{"decoder.blocks.", to.n_text_layer}};
  for (const auto& t : s.tensors) {
    Stack* stack = nullptr;
    for (auto& st : stacks) {
      if (t.name.starts_with(st.prefix)) stack = &st;
    }
    if (stack == nullptr) {
      write_tensor(out, scaled(s, to, t, t.name), eot, dot);
      continue;
    }
    if (stack->written) continue;
    stack->written = true;
    const std::string first = stack->prefix + "0.";
    for (int32_t layer = 0; layer < stack->layers; ++layer) {
      const std::string here = stack->prefix + std::to_string(layer) + ".";
      for (const auto& b : s.tensors) {
        if (b.name.starts_with(first)) {
          write_tensor(out, scaled(s, to, b, here + b.name.substr(first.size())), eot, dot);
        }
      }
    }
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: write failed\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const auto& l : kLayouts) std::printf("%s\n", l.name);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_layout_model <source.bin> <layout> <out.bin> | --list\n");
    return 2;
  }
  const Layout* layout = nullptr;
  for (const auto& l : kLayouts) {
    if (std::string_view(argv[2]) == l.name) layout = &l;
  }
  if (layout == nullptr) {
    std::fprintf(stderr, "unknown layout %s (see --list)\n", argv[2]);
    return 2;
  }
  const auto source = read_source(argv[1]);
  if (!source) return 1;
  return write_layout(*source, *layout, argv[3]) ? 0 : 1;
}
