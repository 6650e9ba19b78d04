// SHA-256, computed over bytes given in pieces.
#ifndef REV_ADADAZU_LISTEN_MODELS_SHA256_H_
#define REV_ADADAZU_LISTEN_MODELS_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace rev::models {

// A running SHA-256 over bytes given in pieces.
class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest as 64 lower-case hex digits; the object is spent after it.
  std::string hex_digest();

 private:
  void block(const uint8_t* p);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

// Feeds the first `size` bytes of `path` into `hash` (the whole file when
// `size` is npos); the error names the file.
std::expected<void, std::string> hash_file(const std::filesystem::path& path, Sha256& hash,
                                           uint64_t size = UINT64_MAX);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_SHA256_H_
