// What kind of model a file holds, judged from its header.
#ifndef REV_ADADAZU_LISTEN_LISTEN_MODEL_KIND_H_
#define REV_ADADAZU_LISTEN_LISTEN_MODEL_KIND_H_

#include <string>

namespace listen {

// What a model file's header says it is.
enum class ModelKind {
  kRecognition,  // a whisper model in ggml form
  kVad,          // a Silero VAD model in ggml form
  kOther,        // anything else, or unreadable
};

// Reads the start of the file at `path`: the ggml magic, then either the
// VAD model's type text ("silero…") or a whisper header's vocabulary size.
ModelKind model_kind(const std::string& path);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_MODEL_KIND_H_
