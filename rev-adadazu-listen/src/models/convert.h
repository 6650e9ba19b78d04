// Conversion of a transformers-layout Whisper checkpoint into a whisper.cpp ggml file.
#ifndef REV_ADADAZU_LISTEN_MODELS_CONVERT_H_
#define REV_ADADAZU_LISTEN_MODELS_CONVERT_H_

#include <expected>
#include <filesystem>
#include <string>

namespace rev::models {

struct ConvertOptions {
  // "" or "f16": matrices in f16 (the published layout); "f32": everything
  // in f32; "q4_0", "q4_1", "q5_0", "q5_1", "q8_0", "q2_k", "q3_k", "q4_k",
  // "q5_k", "q6_k": matrices quantised by ggml (the k types need rows of a
  // multiple of 256 values, which the smaller models do not have).
  std::string quantize;
};

// Converts a transformers-layout Whisper checkpoint in `checkpoint_dir`
// (config.json, vocab.json, and model.safetensors or the shards that
// model.safetensors.index.json lists; F32, F16 or BF16 tensors) into a
// whisper.cpp ggml model file at `out_file`: the header from config.json,
// the Slaney mel filters for its number of bands, vocab.json's tokens as
// byte strings (whisper.cpp names the special tokens beyond them itself),
// and every tensor renamed, in the type whisper.cpp's loader expects. The
// file is written beside `out_file` under a temporary name and renamed into
// place when complete; on failure nothing is left at either name and the
// error says what was wrong (a missing or malformed file, a tensor missing
// or of the wrong shape, an unknown quantisation type, a full disk).
std::expected<void, std::string> convert_checkpoint(const std::filesystem::path& checkpoint_dir,
                                                    const std::filesystem::path& out_file,
                                                    const ConvertOptions& options);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_CONVERT_H_
