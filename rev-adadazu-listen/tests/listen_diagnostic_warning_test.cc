/*
 * Passes single diagnostic lines to diagnostic_warning and checks which of them become a warning
 * for the user and how it is worded. A missing or busy device and failed dumps are reworded,
 * without the [REV-ADADAZU] prefix, while routine lines give nothing.
 */
#include "listen/diagnostic_warning.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace listen {
namespace {

TEST(DiagnosticWarning, OnlyWhatTheUserMustSeeBecomesAWarning) {
  const struct {
    const char* line;
    // nullopt means that the line gives no warning at all, which the comparison keeps apart from a
    // warning with empty text.
    std::optional<std::string> warning;
  } cases[] = {
      {"[REV-ADADAZU] input device \"NoSuchMic\" not found, using default",
       "capture device \"NoSuchMic\" not found; rev-adadazu uses the default device instead"},
      {"[REV-ADADAZU] input device \"USB Mic\" cannot be opened (Device or resource busy), using default",
       "capture device \"USB Mic\" cannot be opened (Device or resource busy); rev-adadazu uses the "
       "default device instead"},
      {"[REV-ADADAZU] dump dir /x cannot be created: Permission denied",
       "no utterance dumps (TOVI_STT_DUMP): dump dir /x cannot be created: Permission denied"},
      {"dump dir /x cannot be written: Read-only file system",
       "no utterance dumps (TOVI_STT_DUMP): dump dir /x cannot be written: Read-only file system"},
      {"[REV-ADADAZU] dump files cannot be written: /x/1-0001.wav: No space left on device (not "
       "reported again)",
       "utterance dumps (TOVI_STT_DUMP) failed: dump files cannot be written: /x/1-0001.wav: No "
       "space left on device (not reported again)"},
      {"[REV-ADADAZU] dumping utterances to /x", std::nullopt},
      {"[REV-ADADAZU] dump file /x/1-0001.wav already exists, skipped", std::nullopt},
      {"[REV-ADADAZU] input device \"USB Mic\" opened", std::nullopt},
      {"[REV-ADADAZU] utterance 1 Final 94ms voiced=3000/3700ms: \"\"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The input line is printed on a failure to tell which case it was, and the cases after it
    // still run.
    EXPECT_EQ(diagnostic_warning(c.line), c.warning) << c.line;
  }
}

}  // namespace
}  // namespace listen
