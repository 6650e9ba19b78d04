// The text of a run's finals, from the event lines it wrote.
#ifndef REV_LISTEN_TESTS_SUPPORT_FINAL_TEXTS_H_
#define REV_LISTEN_TESTS_SUPPORT_FINAL_TEXTS_H_

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace rev::testing {

// The texts of the final transcript events among `events` (one JSON event a
// line; other lines are passed over), in order, joined by single spaces.
inline std::string final_texts(const std::string& events) {
  std::string text;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "transcript" && event.value("isFinal", false)) {
      if (!text.empty()) text += ' ';
      text += event.value("text", "");
    }
  }
  return text;
}

}  // namespace rev::testing

#endif  // REV_LISTEN_TESTS_SUPPORT_FINAL_TEXTS_H_
