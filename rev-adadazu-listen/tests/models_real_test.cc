// The real models that scripts/fetch-models fetched by name (converted
// checkpoints, and published ggml files where the hub serves them) load in
// the sidecar and transcribe the English fixtures.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/final_texts.h"
#include "support/process_runner.h"
#include "support/real_models.h"
#include "support/word_edits.h"

namespace rev::models {
namespace {

using rev::testing::ExitStatus;
using rev::testing::Ms;

// Lower-case words without punctuation.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Word edits (substitutions, insertions, deletions) over the reference's words.
double word_error_rate(const std::string& reference, const std::string& hypothesis) {
  const std::vector<std::string> ref = words_of(reference);
  return ref.empty() ? 0 : double(rev::testing::word_edits(ref, words_of(hypothesis))) / double(ref.size());
}

TEST(RealModels, FetchedModelsTranscribeTheEnglishFixtures) {
  const rev::testing::RealModels models = rev::testing::read_real_models();
  const std::vector<rev::testing::RealModel>& ready = models.ready;
  const std::string& missing = models.missing;
  if (ready.empty()) {
    GTEST_SKIP() << "no real models fetched (scripts/fetch-models fetches them where the model hub is "
                    "reachable):" << missing;
  }
  if (!missing.empty()) std::cout << "not fetched, so not tested:" << missing << "\n";

  const std::pair<const char*, const char*> fixtures[] = {
      {"en_report.wav", "Please send me the report by Friday."},
      {"en_meeting.wav", "The meeting starts at nine in the morning."},
  };
  for (const rev::testing::RealModel& model : ready) {
    for (const auto& [wav, reference] : fixtures) {
      SCOPED_TRACE(model.name + " on " + wav);
      const auto run = rev::testing::run_process(
          {.program = REV_BINARY,
           .args = {"--wav", std::string(REV_TEST_DATA_DIR) + "/" + wav, "--model", model.file, "--vad",
                    std::string(REV_TEST_DATA_DIR) + "/silero-vad-v6.2.0.ggml.bin", "--languages", "en"}},
          {}, Ms(300000));
      ASSERT_TRUE(run) << run.error();
      EXPECT_EQ(run->status, (ExitStatus{0, {}})) << run->err;
      const std::string text = rev::testing::final_texts(run->out);
      const double wer = word_error_rate(reference, text);
      std::cout << model.name << " " << wav << ": \"" << text << "\" word error rate " << wer << "\n";
      // A little above what the converted checkpoints make of the fixtures:
      // tiny 0.29 and 0.13 ("a report I Friday", "at night"), base 0.14 and
      // 0.13 ("a report", "at 9"), so one more misheard word fails.
      EXPECT_LE(wer, model.name.find("tiny") != std::string::npos ? 0.3 : 0.15) << text;
    }
  }
}

}  // namespace
}  // namespace rev::models
