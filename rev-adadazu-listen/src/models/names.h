// The model names the client knows, and what a --model value stands for.
#ifndef REV_ADADAZU_LISTEN_MODELS_NAMES_H_
#define REV_ADADAZU_LISTEN_MODELS_NAMES_H_

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace rev::models {

// Where the hub repository holds the published ggml files.
inline constexpr std::string_view kGgmlRepo = "ggerganov/whisper.cpp";
inline constexpr std::string_view kTinydiarizeRepo = "akashmjn/tinydiarize-whisper.cpp";

// What a --model value stands for.
struct ModelSource {
  enum class Kind { kPath, kGgml, kCheckpoint };
  Kind kind = Kind::kPath;
  std::string name;       // as given: "small", "hf:openai/whisper-tiny", a path
  std::string repo;       // hub repository ("owner/name"); empty for a path
  std::string hub_file;   // kGgml: the file in `repo` ("ggml-small.bin")
  std::string cache_file; // the model's file name in the cache; empty for a path
  std::string quantize;   // kCheckpoint: the quantisation asked for ("" = f16)
};

// The published ggml model names ("tiny", "base.en", "large-v3-turbo-q5_0", ...).
std::span<const std::string_view> ggml_model_names();

// The quantisation types --quantize takes.
std::span<const std::string_view> quantize_types();

// What `text` names: a published ggml name, "hf:OWNER/REPO" (a checkpoint
// converted here, quantised to `quantize` when that is not empty), or else
// a path (taken as it is; the caller checks it). A name never becomes a
// path outside the cache: an "hf:" repository must be two plain parts of
// letters, digits, '.', '_' and '-' (no "..", no leading '.'), URLs are
// refused, and --quantize is refused with anything but "hf:" or with a type
// it does not know. The error says what is wrong.
std::expected<ModelSource, std::string> parse_model_source(std::string_view text,
                                                           std::string_view quantize);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_NAMES_H_
