// What one decode hands back: text, confidence and no-speech probability.
#ifndef REV_ENGINE_DECODE_OUTPUT_H_
#define REV_ENGINE_DECODE_OUTPUT_H_

#include <optional>
#include <string>

namespace rev {

// The result of one decode.
struct DecodeOutput {
  // All segment texts joined as the library gave them, then cleaned by
  // text_from_bytes.
  std::string text;
  // Mean probability of the text tokens; absent when there was none.
  std::optional<float> confidence;
  // Largest no-speech probability over the segments; 0 without segments.
  float no_speech_prob = 0.0f;
};

}  // namespace rev

#endif  // REV_ENGINE_DECODE_OUTPUT_H_
