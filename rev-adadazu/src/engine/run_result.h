// A finished recognition run's output read back from the library, or its error text.
#ifndef REV_ENGINE_RUN_RESULT_H_
#define REV_ENGINE_RUN_RESULT_H_

#include <string>

#include "engine/decode_output.h"

struct whisper_context;
struct whisper_state;

namespace rev {

// True when a token text counts towards the confidence: present, and not a
// special or timestamp token (two bytes or more starting with "<|" or "[_").
bool counts_as_text_token(const char* token_text);

// The text, confidence and no-speech probability of the last run on `state`.
DecodeOutput read_back(whisper_context* ctx, whisper_state* state);

// The error text for a non-zero return of a recognition run:
// "UnableToCalculateSpectrogram" (-1), "FailedToEncode" (7),
// "FailedToDecode" (8), otherwise "GenericError(n)".
std::string full_error_text(int code);

}  // namespace rev

#endif  // REV_ENGINE_RUN_RESULT_H_
