// Writing a whisper model in the ggml file format: header, mel filters, vocabulary, tensors.
#ifndef REV_ADADAZU_LISTEN_MODELS_GGML_WRITER_H_
#define REV_ADADAZU_LISTEN_MODELS_GGML_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace rev::models {

// The header of a whisper model in the ggml file format, in file order.
struct GgmlHparams {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;  // ggml_ftype, plus GGML_QNT_VERSION * 1000 when quantised
};

// Writes a whisper ggml model file (all numbers little-endian int32 or
// float): the magic and hparams, the mel filters (n_mel, n_fft, then the
// weights), the vocabulary (a count, then length-prefixed byte strings),
// then each tensor: n_dims, name length, ggml type, the dimensions
// innermost first, the name and the data. Call in that order; finish()
// flushes and closes. Move-only.
class GgmlWriter {
 public:
  // Creates (or empties) `path`.
  static std::expected<GgmlWriter, std::string> create(const std::filesystem::path& path);

  GgmlWriter(GgmlWriter&& other) noexcept;
  GgmlWriter& operator=(GgmlWriter&&) = delete;
  GgmlWriter(const GgmlWriter&) = delete;
  ~GgmlWriter();

  void write_header(const GgmlHparams& hparams);
  void write_filters(int32_t n_mel, int32_t n_fft, const std::vector<float>& weights);
  void write_vocab(const std::vector<std::string>& tokens);
  // `shape` outermost first, as in the checkpoint; `data` holds the tensor
  // already in `ggml_type`'s layout.
  void write_tensor(const std::string& name, const std::vector<int64_t>& shape, int32_t ggml_type,
                    const void* data, size_t size);

  // Flushes and closes the file; the error says what failed first (a full
  // disk shows here at the latest).
  std::expected<void, std::string> finish();

 private:
  GgmlWriter(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  void put(const void* data, size_t size);
  void put_i32(int32_t value) { put(&value, sizeof value); }

  std::FILE* file_ = nullptr;
  std::string path_;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_GGML_WRITER_H_
