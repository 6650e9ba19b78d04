#include "listen/model_kind.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>

namespace listen {

namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "lmgg" in the file
// A whisper header starts with the vocabulary size: 51864 or more for the
// published models; test models may be smaller, but not this small.
constexpr int32_t kMinVocabulary = 256;
constexpr std::string_view kSilero = "silero";

}  // namespace

ModelKind model_kind(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[8 + kSilero.size()] = {};
  if (!in.read(head, sizeof head)) return ModelKind::kOther;
  uint32_t magic = 0;
  int32_t next = 0;
  std::memcpy(&magic, head, 4);
  std::memcpy(&next, head + 4, 4);
  if (magic != kGgmlMagic) return ModelKind::kOther;
  // The VAD model's type text follows its length.
  if (next >= static_cast<int32_t>(kSilero.size()) && next < 256 &&
      std::string_view(head + 8, kSilero.size()) == kSilero) {
    return ModelKind::kVad;
  }
  return next >= kMinVocabulary ? ModelKind::kRecognition : ModelKind::kOther;
}

}  // namespace listen
