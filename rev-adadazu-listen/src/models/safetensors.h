// Reading a safetensors file: its header and the bytes of each tensor.
#ifndef REV_ADADAZU_LISTEN_MODELS_SAFETENSORS_H_
#define REV_ADADAZU_LISTEN_MODELS_SAFETENSORS_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rev::models {

// One tensor of a safetensors file, as its header describes it.
struct SafetensorsTensor {
  std::string name;
  std::string dtype;           // as the header spells it: "F32", "F16", "BF16", ...
  std::vector<int64_t> shape;  // outermost dimension first
  uint64_t offset = 0;         // of its first byte in the file
  uint64_t size = 0;           // bytes
};

// A safetensors file: an 8-byte little-endian header length, a JSON header
// naming each tensor's dtype, shape and byte range, then the data. Open
// checks the whole header (every byte range inside the file, sizes that
// match dtype and shape); tensors are read on demand. Move-only.
class SafetensorsFile {
 public:
  // Opens `path` and checks its header; the error names the file and what
  // is wrong with it.
  static std::expected<SafetensorsFile, std::string> open(const std::filesystem::path& path);

  SafetensorsFile(SafetensorsFile&& other) noexcept;
  SafetensorsFile& operator=(SafetensorsFile&& other) noexcept;
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;
  ~SafetensorsFile();

  // Every tensor, in the order of their data in the file.
  const std::vector<SafetensorsTensor>& tensors() const { return tensors_; }
  // The tensor called `name`, or nullptr.
  const SafetensorsTensor* find(std::string_view name) const;

  // The tensor's values as 32-bit floats (F32, F16 and BF16 data; other
  // dtypes are an error, as is a file that can no longer be read in full).
  std::expected<std::vector<float>, std::string> read_f32(const SafetensorsTensor& tensor) const;

 private:
  SafetensorsFile(int fd, std::string path, std::vector<SafetensorsTensor> tensors)
      : fd_(fd), path_(std::move(path)), tensors_(std::move(tensors)) {}

  int fd_ = -1;
  std::string path_;
  std::vector<SafetensorsTensor> tensors_;
};

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_SAFETENSORS_H_
