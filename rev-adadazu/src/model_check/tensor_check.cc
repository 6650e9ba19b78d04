/*
 * Walks the tensor records of a model file and compares each with a table of expected tensors,
 * skipping over the tensor data instead of reading it. check_tensors starts wherever the file
 * stands, so the caller must first have read past the headers. Each record passes through name,
 * shape and type checks before tensor_bytes gives the distance to the next one. The first problem
 * ends the walk and comes back as text.
 */
#include "model_check/tensor_check.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "report/log.h"

namespace rev {

namespace {

// Dimension count, name length and element type of every record.
constexpr uint64_t kRecordHead = 3 * sizeof(int32_t);
constexpr int32_t kMaxDims = 4;

std::string shape_text(const std::array<int64_t, 4>& ne) {
  return fmt::format("[{}, {}, {}, {}]", ne[0], ne[1], ne[2], ne[3]);
}

}  // namespace

// The range test must precede the cast and the ggml lookups. Requiring nonzero sizes also keeps
// the divisions by block size in this file from dividing by zero.
bool is_tensor_type(int32_t type) {
  if (type < 0 || type >= GGML_TYPE_COUNT) return false;
  const auto t = static_cast<ggml_type>(type);
  return ggml_blck_size(t) > 0 && ggml_type_size(t) > 0;
}

std::optional<uint64_t> tensor_bytes(const ExpectedTensor& tensor) {
  if (!is_tensor_type(tensor.type)) return std::nullopt;
  for (int64_t n : tensor.ne) {
    if (n < 1) return std::nullopt;
  }
  const auto block = static_cast<uint64_t>(ggml_blck_size(tensor.type));
  const auto row = static_cast<uint64_t>(tensor.ne[0]);
  if (row % block != 0) return std::nullopt;
  // Whole blocks per row, then rows: a Q4_0 tensor of 64 x 3 has blocks of 32 elements in 18
  // bytes, so 18 * 2 * 3 = 108 bytes.
  uint64_t bytes = ggml_type_size(tensor.type);
  if (__builtin_mul_overflow(bytes, row / block, &bytes)) return std::nullopt;
  for (size_t i = 1; i < tensor.ne.size(); ++i) {
    if (__builtin_mul_overflow(bytes, static_cast<uint64_t>(tensor.ne[i]), &bytes)) {
      return std::nullopt;
    }
  }
  return bytes;
}

std::optional<std::string> check_ggml_magic(ModelFile& file) {
  file.rewind();
  uint32_t magic = 0;
  if (!file.read_value(magic)) return "shorter than a model header";
  if (magic != GGML_FILE_MAGIC) return fmt::format("not a ggml file (magic {:#010x})", magic);
  return std::nullopt;
}

std::expected<uint64_t, std::string> check_tensors(ModelFile& file, const TensorTable& table) {
  // Bounds the name length a record may claim, and so the string allocated for it. With an empty
  // table it stays 0 and any record is refused.
  size_t longest_name = 0;
  for (const auto& entry : table) longest_name = std::max(longest_name, entry.first.size());
  std::set<std::string> found;
  uint64_t end = file.position();
  while (file.size() - file.position() >= kRecordHead) {
    const uint64_t at = file.position();
    // Captures the record's start, so the message names that offset and not the point where
    // reading failed.
    const auto cut_short = [at] {
      return std::unexpected(fmt::format("tensor record at byte {} is cut short", at));
    };
    int32_t n_dims = 0, name_length = 0, type = 0;
    if (!file.read_value(n_dims) || !file.read_value(name_length) || !file.read_value(type)) {
      return cut_short();
    }
    if (n_dims < 0 || n_dims > kMaxDims) {
      return std::unexpected(fmt::format("tensor record at byte {} has {} dimensions", at, n_dims));
    }
    // No name of the table is longer; the loader would not know the tensor.
    if (name_length < 1 || static_cast<size_t>(name_length) > longest_name) {
      return std::unexpected(
          fmt::format("tensor record at byte {} has a name of {} bytes", at, name_length));
    }
    // Dimensions the record leaves out stay 1, as in the table, so a record of 512 x 4 becomes
    // {512, 4, 1, 1} and compares directly.
    std::array<int64_t, 4> ne = {1, 1, 1, 1};
    for (int32_t i = 0; i < n_dims; ++i) {
      int32_t n = 0;
      if (!file.read_value(n)) return cut_short();
      ne[i] = n;
    }
    std::string name(static_cast<size_t>(name_length), '\0');
    if (!file.read(name.data(), name.size())) return cut_short();

    const auto want = table.find(name);
    if (want == table.end()) return std::unexpected("unknown tensor " + rev::quoted(name));
    // Only names already found in the table get in, which is why comparing the two sizes after the
    // loop is enough to detect missing tensors.
    if (!found.insert(name).second) {
      return std::unexpected("tensor " + rev::quoted(name) + " given twice");
    }
    if (ne != want->second.ne) {
      return std::unexpected(fmt::format("tensor {} has shape {}, expected {}", rev::quoted(name),
                                         shape_text(ne), shape_text(want->second.ne)));
    }
    if (!is_tensor_type(type)) {
      return std::unexpected(fmt::format("tensor {} has element type {}", rev::quoted(name), type));
    }
    // Computed from the table's type, not the record's. Success also proves that the dimensions
    // are at least 1 and the table type's block size is nonzero, which the casts and the division
    // below rely on.
    const std::optional<uint64_t> bytes = tensor_bytes(want->second);
    if (!bytes) {
      return std::unexpected(fmt::format("the header gives tensor {} the impossible shape {} of {}",
                                         rev::quoted(name), shape_text(ne),
                                         ggml_type_name(want->second.type)));
    }
    // The loader counts elements in 32 bits and compares the bytes the
    // file's type gives them with the bytes of the tensor it made.
    uint64_t elements = 1;
    for (int64_t n : ne) {
      if (__builtin_mul_overflow(elements, static_cast<uint64_t>(n), &elements)) {
        // Saturating on overflow makes the 32-bit limit below refuse the tensor.
        elements = std::numeric_limits<uint64_t>::max();
        break;
      }
    }
    uint64_t stored = 0;
    // For 100 elements stored as F16 against an F32 tensor, 100 * 2 / 1 = 200 differs from 400 and
    // is refused.
    if (elements > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        __builtin_mul_overflow(elements, ggml_type_size(static_cast<ggml_type>(type)), &stored) ||
        stored / static_cast<uint64_t>(ggml_blck_size(want->second.type)) != *bytes) {
      return std::unexpected(fmt::format(
          "tensor {} is stored as {}, which does not fit its {} tensor", rev::quoted(name),
          ggml_type_name(static_cast<ggml_type>(type)), ggml_type_name(want->second.type)));
    }
    if (!file.skip(*bytes)) {
      return std::unexpected("tensor " + rev::quoted(name) + " runs past the end of the file");
    }
    // Moves only after a complete record, so a short tail is left out of the result.
    end = file.position();
  }

  if (found.size() != table.size()) {
    for (const auto& [name, tensor] : table) {
      if (!found.contains(name)) {
        return std::unexpected(fmt::format("{} of {} tensors missing, the first {}",
                                           table.size() - found.size(), table.size(),
                                           rev::quoted(name)));
      }
    }
  }
  return end;
}

}  // namespace rev
