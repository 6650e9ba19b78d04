// Copies of the bundled model files with their tensor headers damaged in
// the ways a loader must refuse without reading on.
#ifndef REV_TESTS_SUPPORT_DAMAGED_MODELS_H_
#define REV_TESTS_SUPPORT_DAMAGED_MODELS_H_

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

namespace rev::testing {

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline int32_t i32_at(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

inline void put_i32(std::string& bytes, size_t at, int32_t v) {
  std::memcpy(bytes.data() + at, &v, sizeof v);
}

// Where the record of the tensor `name` starts: its dimension count, name
// length and type, then its `n_dims` dimensions, stand before the name.
inline size_t tensor_record(const std::string& bytes, const std::string& name, int n_dims) {
  const size_t at = bytes.find(name);
  if (at == std::string::npos) throw std::runtime_error("no tensor " + name);
  return at - 12 - 4 * static_cast<size_t>(n_dims);
}

// The recognition model's first tensor, 128 x 1500 floats.
inline constexpr char kFirstTensor[] = "encoder.positional_embedding";

// The recognition model with a dimension count of 5 in its first tensor.
inline std::string model_with_five_dims(std::string model) {
  put_i32(model, tensor_record(model, kFirstTensor, 2), 5);
  return model;
}

// The recognition model whose first tensor claims 2^31-1 x 2^31-1
// elements: its size in bytes does not fit 64 bits.
inline std::string model_with_overflowing_tensor(std::string model) {
  const size_t record = tensor_record(model, kFirstTensor, 2);
  put_i32(model, record + 12, std::numeric_limits<int32_t>::max());
  put_i32(model, record + 16, std::numeric_limits<int32_t>::max());
  return model;
}

// The recognition model claiming 3 text attention heads: its text width of
// 128 does not split into them (the library's graph would abort).
inline std::string model_with_three_text_heads(std::string model) {
  constexpr size_t kTextHeads = 32;  // after the magic and seven sizes
  if (i32_at(model, kTextHeads) != 2) throw std::runtime_error("not the bundled model");
  put_i32(model, kTextHeads, 3);
  return model;
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_DAMAGED_MODELS_H_
