/*
 * Streams a model to disk in one forward pass without seeking, so the order of the calls is the
 * layout of the file. Every write goes through put, which remembers the first error and skips all
 * later writes. The write methods therefore return nothing, and a caller learns of a failure from
 * finish.
 */
#include "models/ggml_writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace rev::models {

namespace {
constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"
}

std::expected<GgmlWriter, std::string> GgmlWriter::create(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected("cannot write " + path.string() + ": " + std::strerror(errno));
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  return GgmlWriter(file, path.string());
}

// The source is left with a null file, so its destructor closes nothing.
GgmlWriter::GgmlWriter(GgmlWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)), error_(other.error_) {}

GgmlWriter::~GgmlWriter() {
  // Reached with an open file only when finish was not called; errors in closing are lost here.
  if (file_ != nullptr) std::fclose(file_);
}

void GgmlWriter::put(const void* data, size_t size) {
  if (error_ != 0 || size == 0) return;
  // Cleared so that an old errno is not blamed for this write.
  errno = 0;
  if (std::fwrite(data, 1, size, file_) != size) error_ = errno != 0 ? errno : EIO;
}

void GgmlWriter::write_header(const GgmlHparams& h) {
  const uint32_t magic = kGgmlMagic;
  put(&magic, sizeof magic);
  // The values carry no names in the file, so this order is the format: eleven int32, 44 bytes.
  for (int32_t value : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer,
                        h.n_text_ctx, h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype}) {
    put_i32(value);
  }
}

void GgmlWriter::write_filters(int32_t n_mel, int32_t n_fft, const std::vector<float>& weights) {
  put_i32(n_mel);
  put_i32(n_fft);
  put(weights.data(), weights.size() * sizeof(float));
}

void GgmlWriter::write_vocab(const std::vector<std::string>& tokens) {
  put_i32(static_cast<int32_t>(tokens.size()));
  for (const std::string& token : tokens) {
    put_i32(static_cast<int32_t>(token.size()));
    put(token.data(), token.size());
  }
}

void GgmlWriter::write_tensor(const std::string& name, const std::vector<int64_t>& shape, int32_t ggml_type,
                              const void* data, size_t size) {
  put_i32(static_cast<int32_t>(shape.size()));
  put_i32(static_cast<int32_t>(name.size()));
  put_i32(ggml_type);
  // A shape of {1500, 384} is written as 384, 1500.
  for (auto dim = shape.rbegin(); dim != shape.rend(); ++dim) put_i32(static_cast<int32_t>(*dim));
  put(name.data(), name.size());
  put(data, size);
}

std::expected<void, std::string> GgmlWriter::finish() {
  // Taken out first, so that neither the destructor nor a second finish closes it again. The close
  // below runs even after an earlier error.
  std::FILE* file = std::exchange(file_, nullptr);
  if (file == nullptr) return std::unexpected(path_ + ": already closed");
  if (error_ == 0 && std::fflush(file) != 0) error_ = errno;
  if (std::fclose(file) != 0 && error_ == 0) error_ = errno;
  if (error_ != 0) return std::unexpected("cannot write " + path_ + ": " + std::strerror(error_));
  return {};
}

}  // namespace rev::models
