// Repeats in a prompt (token runs, words), shortened before the model sees them.
#ifndef REV_ENGINE_PROMPT_REPEATS_H_
#define REV_ENGINE_PROMPT_REPEATS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rev {

// The longest run, in tokens, whose repeats drop_repeated_runs shortens.
inline constexpr size_t kMaxRepeatedRun = 16;
// How many copies of a run in a row make a stretch of repeats (fewer are
// left alone: "1,000,000,000", "bye bye").
inline constexpr size_t kRepeatsShortened = 4;

// Shortens every stretch of `tokens` where a run of up to kMaxRepeatedRun
// tokens follows itself kRepeatsShortened times in a row or more to one
// copy of the run (the shortest such run first, until no stretch is left),
// and returns how many tokens it left out. A prompt that repeats a word many
// times pulls a model into writing that word over and over, even two or
// three copies of it do where the speech has the word; one copy carries
// all it has to say. Text without such stretches is left as it is.
size_t drop_repeated_runs(std::vector<int32_t>& tokens);

// The same for the words of a text (runs of bytes between white space): a
// word kRepeatsShortened times in a row or more is kept once, with the
// white space after its last copy. Returns how many copies it left out. A
// text's first word has no space before it and so tokenises unlike its
// copies; this catches a word repeated from the text's start.
size_t drop_repeated_words(std::string& text);

}  // namespace rev

#endif  // REV_ENGINE_PROMPT_REPEATS_H_
