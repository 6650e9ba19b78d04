/*
 * Opens a safetensors file, checks its header and reads tensors out of it as 32-bit floats. open
 * validates the length prefix, the JSON and each tensor entry before an object exists, so the
 * offsets and sizes that read_f32 uses were found to lie inside the file at that time. The tensor
 * data is not loaded by open; the object keeps the descriptor and reads one tensor per call. The
 * descriptor has a single owner, which moves along with the object.
 */
#include "models/safetensors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace rev::models {

namespace {

using nlohmann::json;

// The format's own bound on the header, which keeps a corrupt length from
// turning into a huge allocation.
constexpr uint64_t kMaxHeaderBytes = 100ull << 20;

// Bytes per element of the dtypes the format defines; nothing for others.
std::optional<uint64_t> element_size(std::string_view dtype) {
  static constexpr std::pair<std::string_view, uint64_t> kSizes[] = {
      {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8}, {"U64", 8},
      {"I32", 4}, {"U32", 4}, {"I16", 2}, {"U16", 2},  {"I8", 1},  {"U8", 1},
      {"BOOL", 1}, {"F8_E4M3", 1}, {"F8_E5M2", 1},
  };
  for (const auto& [name, size] : kSizes) {
    if (name == dtype) return size;
  }
  // An unknown dtype is no error at this point: parse_entry skips its size check, and read_f32
  // refuses it if asked.
  return std::nullopt;
}

// Widens a half float exactly. The exponent bias goes from 15 to 127, hence the 112: 0x3c00 has
// exponent 15, which becomes 127 and gives 0x3f800000, or 1.0. An exponent of all ones stays all
// ones, so infinities and NaNs survive.
float f16_to_f32(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  const uint32_t exponent = (h >> 10) & 0x1f;
  uint32_t mantissa = h & 0x3ff;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000 | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: shift the mantissa up until its leading one is implicit.
    int e = 113;
    // Ends because the mantissa is not zero here. For 0x0001 it shifts ten times, e falls from 113
    // to 103, and the result is 2^-24.
    while ((mantissa & 0x400) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3ff) << 13);
  }
  return std::bit_cast<float>(bits);
}

// Loops because pread may return fewer bytes than asked; end of file before size bytes counts as
// failure. pread leaves the descriptor's position alone, so reads need no seek and no particular
// order.
bool read_at(int fd, void* out, uint64_t size, uint64_t offset) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Checks one header entry against the data section of `data_size` bytes.
std::expected<SafetensorsTensor, std::string> parse_entry(const std::string& name, const json& entry,
                                                          uint64_t data_start, uint64_t data_size) {
  const auto fail = [&](const std::string& what) {
    return std::unexpected("tensor " + name + ": " + what);
  };
  if (!entry.is_object()) return fail("not an object");
  const auto dtype = entry.find("dtype");
  const auto shape = entry.find("shape");
  const auto offsets = entry.find("data_offsets");
  if (dtype == entry.end() || !dtype->is_string()) return fail("no dtype");
  if (shape == entry.end() || !shape->is_array()) return fail("no shape");
  if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 ||
      !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned()) {
    return fail("no data_offsets [begin, end]");
  }
  SafetensorsTensor tensor{.name = name, .dtype = dtype->get<std::string>()};
  uint64_t elements = 1;
  for (const json& dim : *shape) {
    if (!dim.is_number_unsigned()) return fail("shape holds a negative or non-integer dimension");
    const uint64_t d = dim.get<uint64_t>();
    // Dimensions are stored as int64_t, so larger ones are refused, and the division detects an
    // overflowing product before it happens. A zero dimension gives 0 elements; an empty shape
    // leaves 1, a scalar.
    if (d > std::numeric_limits<int64_t>::max() ||
        (d != 0 && elements > std::numeric_limits<uint64_t>::max() / d)) {
      return fail("shape too large");
    }
    elements *= d;
    tensor.shape.push_back(static_cast<int64_t>(d));
  }
  const uint64_t begin = (*offsets)[0].get<uint64_t>();
  const uint64_t end = (*offsets)[1].get<uint64_t>();
  // Testing begin against end first keeps the later end - begin from wrapping around.
  if (begin > end || end > data_size) {
    return fail("data range [" + std::to_string(begin) + ", " + std::to_string(end) +
                ") lies outside the file's " + std::to_string(data_size) + " data bytes");
  }
  if (const auto size = element_size(tensor.dtype)) {
    // An F16 tensor of shape [2, 3] must span exactly 6 * 2 = 12 bytes; the division again guards
    // the product.
    if (elements > std::numeric_limits<uint64_t>::max() / *size || elements * *size != end - begin) {
      return fail("holds " + std::to_string(end - begin) + " bytes, not the " +
                  std::to_string(elements) + " " + tensor.dtype + " values of its shape");
    }
  }
  // Header offsets count from the data section, stored ones from the start of the file: with data
  // at 108, begin 16 becomes 124.
  tensor.offset = data_start + begin;
  tensor.size = end - begin;
  return tensor;
}

}  // namespace

std::expected<SafetensorsFile, std::string> SafetensorsFile::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open " + name + ": " + std::strerror(errno));
  // Until the object is built at the end, nothing else owns the descriptor, so each error return
  // from here on must go through this closure.
  auto fail = [&](const std::string& what) {
    ::close(fd);
    return std::unexpected(name + ": " + what);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto file_size = static_cast<uint64_t>(st.st_size);

  unsigned char length_bytes[8];
  if (file_size < 8 || !read_at(fd, length_bytes, 8, 0)) return fail("too short for a safetensors header");
  uint64_t header_size = 0;
  // The length is little-endian; building it from the last byte down gives the same value on any
  // host. Bytes 02 01 followed by zeros make 258.
  for (int i = 7; i >= 0; --i) header_size = (header_size << 8) | length_bytes[i];
  // Subtracting 8 cannot wrap, as shorter files were refused above, whereas adding 8 to an
  // unchecked header_size could.
  if (header_size > kMaxHeaderBytes || header_size > file_size - 8) {
    return fail("header length " + std::to_string(header_size) + " runs past the end of the file (" +
                std::to_string(file_size) + " bytes)");
  }
  std::string text(header_size, '\0');
  if (!read_at(fd, text.data(), header_size, 8)) return fail("cannot read the header");
  const json header = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (header.is_discarded() || !header.is_object()) return fail("the header is not a JSON object");

  const uint64_t data_start = 8 + header_size;
  const uint64_t data_size = file_size - data_start;
  std::vector<SafetensorsTensor> tensors;
  for (const auto& [key, entry] : header.items()) {
    // This key holds free-form metadata in the format, not a tensor.
    if (key == "__metadata__") continue;
    auto tensor = parse_entry(key, entry, data_start, data_size);
    if (!tensor) return fail(tensor.error());
    tensors.push_back(std::move(*tensor));
  }
  // In offset order, a caller walking the list reads the file from front to back.
  std::sort(tensors.begin(), tensors.end(),
            [](const SafetensorsTensor& a, const SafetensorsTensor& b) { return a.offset < b.offset; });
  return SafetensorsFile(fd, name, std::move(tensors));
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
SafetensorsFile::SafetensorsFile(SafetensorsFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), tensors_(std::move(other.tensors_)) {}

SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before it is overwritten, or it would leak.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    tensors_ = std::move(other.tensors_);
  }
  return *this;
}

SafetensorsFile::~SafetensorsFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Searches the list in order and gives nullptr for an unknown name. The pointer refers into
// tensors_, so it must not outlive that vector.
const SafetensorsTensor* SafetensorsFile::find(std::string_view name) const {
  for (const SafetensorsTensor& t : tensors_) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::expected<std::vector<float>, std::string> SafetensorsFile::read_f32(const SafetensorsTensor& tensor) const {
  const auto fail = [&](const std::string& what) {
    return std::unexpected(path_ + ": tensor " + tensor.name + ": " + what);
  };
  uint64_t width = 0;
  if (tensor.dtype == "F32") {
    width = 4;
  } else if (tensor.dtype == "F16" || tensor.dtype == "BF16") {
    width = 2;
  } else {
    return fail("dtype " + tensor.dtype + " is not a float type this converter reads (F32, F16, BF16)");
  }
  // Divides without remainder, since parse_entry matched the byte size to the shape for these
  // dtypes.
  const uint64_t count = tensor.size / width;
  std::vector<float> values(count);
  if (width == 4) {
    if (!read_at(fd_, values.data(), tensor.size, tensor.offset)) return fail("cannot read its data");
    return values;
  }
  std::vector<uint16_t> halves(count);
  if (!read_at(fd_, halves.data(), tensor.size, tensor.offset)) return fail("cannot read its data");
  if (tensor.dtype == "F16") {
    std::transform(halves.begin(), halves.end(), values.begin(), f16_to_f32);
  } else {
    // A BF16 value is the upper half of an F32, so a shift is enough: 0x3f80 becomes 0x3f800000,
    // or 1.0.
    std::transform(halves.begin(), halves.end(), values.begin(),
                   [](uint16_t b) { return std::bit_cast<float>(static_cast<uint32_t>(b) << 16); });
  }
  return values;
}

}  // namespace rev::models
