// The tensor records of a model file, checked against the tensors its header promises.
#ifndef REV_MODEL_CHECK_TENSOR_CHECK_H_
#define REV_MODEL_CHECK_TENSOR_CHECK_H_

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <ggml.h>

#include "model_check/model_file.h"

namespace rev {

// One tensor the library's loader creates for a model: its element type and
// its four dimensions (the unused ones 1).
struct ExpectedTensor {
  ggml_type type;
  std::array<int64_t, 4> ne;
};

// The tensors a model's header promises, by name.
using TensorTable = std::map<std::string, ExpectedTensor>;

// The bytes the loader reads for `tensor`. Nothing when a dimension is below
// 1, a row is not a whole number of the type's blocks (ggml cannot lay out
// such a tensor) or the size does not fit 64 bits.
std::optional<uint64_t> tensor_bytes(const ExpectedTensor& tensor);

// Whether `type` names an element type ggml still has.
bool is_tensor_type(int32_t type);

// Reads the ggml magic from the file's start; why the file is refused when
// it does not begin with it.
std::optional<std::string> check_ggml_magic(ModelFile& file);

// Walks the tensor records from the file's position to its end the way the
// library's loader reads them (dimension count, name length, type, the
// dimensions, the name, then the data, which is skipped, not read), and
// checks that the loader would take every one: at most four dimensions, a
// known element type, a name of `table`, given once, with the table's
// shape, a type whose size fits the table's, and data that ends inside the
// file. Fewer than 12 bytes after the last record end the walk, as they end
// the loader's. Every tensor of the table must have been found. Returns the
// offset just past the last tensor's data, or why the file is refused.
std::expected<uint64_t, std::string> check_tensors(ModelFile& file, const TensorTable& table);

}  // namespace rev

#endif  // REV_MODEL_CHECK_TENSOR_CHECK_H_
