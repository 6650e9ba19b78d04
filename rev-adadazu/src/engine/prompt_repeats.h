#ifndef REV_ENGINE_PROMPT_REPEATS_H_
#define REV_ENGINE_PROMPT_REPEATS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rev {

// The longest run, in tokens, whose repeats drop_repeated_runs shortens.
inline constexpr size_t kMaxRepeatedRun = 16;
// How many copies of a repeated run it keeps.
inline constexpr size_t kRepeatCopiesKept = 3;

// Shortens every stretch of `tokens` where a run of up to kMaxRepeatedRun
// tokens follows itself more than kRepeatCopiesKept times in a row to its
// first kRepeatCopiesKept copies (the shortest such run first, until no
// stretch is left), and returns how many tokens it left out. A prompt that
// repeats a word many times pulls a model into writing that word over and
// over; its first copies carry all it has to say. Text without such
// stretches is left as it is.
size_t drop_repeated_runs(std::vector<int32_t>& tokens);

}  // namespace rev

#endif  // REV_ENGINE_PROMPT_REPEATS_H_
