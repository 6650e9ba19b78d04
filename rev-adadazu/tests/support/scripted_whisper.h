// Faults and scripted read-backs of the recogniser for the runtime tests.
// The runtime test program is linked with the linker's --wrap for three
// whisper.cpp entry points, so the engine and everything above it run
// unchanged on the real model while a test makes the next decodes fail, or
// has a decode read back a text or token probabilities of its choosing
// (what the test model would never produce).
#ifndef REV_TESTS_SUPPORT_SCRIPTED_WHISPER_H_
#define REV_TESTS_SUPPORT_SCRIPTED_WHISPER_H_

#include <functional>
#include <optional>
#include <string>

namespace rev::testing {

// The next `count` recognition runs fail with the library's return code
// `code` without running the model.
void fail_next_decodes(int count, int code);

// The next recognition run throws std::runtime_error(`what`) instead of
// running the model, as the Vulkan backend does when the GPU is lost.
void throw_in_next_decode(std::string what);

// While set, the first segment of every recognition run reads back as
// `text` and later segments as nothing; the tokens and probabilities stay
// the model's.
void script_decoded_text(std::optional<std::string> text);

// While set, every token of a recognition run reads back with probability
// `p`.
void script_token_probability(std::optional<float> p);

// While set, every recognition run calls `wait` before it starts (outside
// any lock of the script), so a test can make each run take a set time,
// on the wall clock or on a clock of its own, as a slower model on a
// slower machine would.
void script_decode_wait(std::function<void()> wait);

// What the last recognition run was asked for.
struct RunParams {
  int n_threads = 0;
  int audio_ctx = 0;
};
std::optional<RunParams> last_run_params();

// The next recognition run waits, before it starts, until release_held();
// wait_for_held_run() waits until it has come.
void hold_next_decode();
bool wait_for_held_run();  // true once the held run waits (gives up after 30 s)
void release_held();

// Restores all of the above when it goes, so that no script outlives its
// test.
class ScriptedWhisper {
 public:
  ScriptedWhisper() = default;
  ~ScriptedWhisper() {
    fail_next_decodes(0, 0);
    throw_in_next_decode("");
    script_decoded_text(std::nullopt);
    script_token_probability(std::nullopt);
    script_decode_wait(nullptr);
    release_held();
  }
  ScriptedWhisper(const ScriptedWhisper&) = delete;
  ScriptedWhisper& operator=(const ScriptedWhisper&) = delete;
};

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_SCRIPTED_WHISPER_H_
