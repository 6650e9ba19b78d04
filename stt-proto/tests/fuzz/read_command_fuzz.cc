// Fuzzes read_command with arbitrary lines. Every line gives a command or one
// message ending in the position; a message is valid UTF-8 (it goes into an
// error event). A command that is read agrees with what nlohmann's own
// parser makes of the line: same variant, every field as written there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/command_reader.h"
#include "support/fuzz_check.h"

namespace {

using json = nlohmann::json;

std::vector<std::string> strings_of(const json& array) {
  std::vector<std::string> out;
  for (const json& item : array) out.push_back(item.get<std::string>());
  return out;
}

std::optional<std::string> device_of(const json& object) {
  const auto it = object.find("device");
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> fixed_words_of(const json& object) {
  const auto it = object.find("fixedWords");
  return it == object.end() ? std::vector<std::string>() : strings_of(*it);
}

void check_start(const stt::StartCommand& c, const json& o) {
  FUZZ_CHECK(stt::to_wire(c.mode) == o.at("mode").get<std::string>());
  FUZZ_CHECK(c.languages == strings_of(o.at("languages")));
  FUZZ_CHECK(c.prompt == o.at("prompt").get<std::string>());
  FUZZ_CHECK(c.model_path == o.at("modelPath").get<std::string>());
  FUZZ_CHECK(c.vad_model_path == o.at("vadModelPath").get<std::string>());
  FUZZ_CHECK(o.at("threads").is_number_integer());
  FUZZ_CHECK(c.threads == o.at("threads").get<int64_t>());
  FUZZ_CHECK(c.use_gpu == o.at("useGpu").get<bool>());
  FUZZ_CHECK(c.device == device_of(o));
  FUZZ_CHECK(c.fixed_words == fixed_words_of(o));
}

void check_update(const stt::UpdateCommand& c, const json& o) {
  FUZZ_CHECK(stt::to_wire(c.mode) == o.at("mode").get<std::string>());
  FUZZ_CHECK(c.languages == strings_of(o.at("languages")));
  FUZZ_CHECK(c.prompt == o.at("prompt").get<std::string>());
  FUZZ_CHECK(c.device == device_of(o));
  FUZZ_CHECK(c.fixed_words == fixed_words_of(o));
}

std::string_view variant_name(const stt::Command& command) {
  static constexpr std::string_view kNames[] = {"start", "update", "stop", "probe"};
  return kNames[command.index()];
}

void check_command(std::string_view line, const stt::Command& command) {
  json parsed;
  try {
    parsed = json::parse(line);
  } catch (const json::out_of_range&) {
    return;  // a number beyond a double, which nlohmann refuses and we skip
  }
  // A parse_error escaping here means we read a line that is not JSON.
  FUZZ_CHECK(parsed.is_object());
  FUZZ_CHECK(parsed.at("cmd").get<std::string>() == variant_name(command));
  if (const auto* start = std::get_if<stt::StartCommand>(&command)) check_start(*start, parsed);
  if (const auto* update = std::get_if<stt::UpdateCommand>(&command)) check_update(*update, parsed);
}

// The decimal number that ends `text`, which is cut off it; nothing if
// `text` does not end in digits.
std::optional<uint64_t> take_number(std::string_view& text) {
  size_t digits = 0;
  while (digits < text.size() && digits < 19 && text[text.size() - 1 - digits] >= '0' &&
         text[text.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::string number(text.substr(text.size() - digits));
  text.remove_suffix(digits);
  return std::stoull(number);
}

bool take_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

void check_failure(std::string_view line, const std::string& message) {
  FUZZ_CHECK(fuzz::is_utf8(message));
  std::string_view rest = message;
  const std::optional<uint64_t> column = take_number(rest);
  FUZZ_CHECK(column && take_suffix(rest, " column "));
  const std::optional<uint64_t> row = take_number(rest);
  FUZZ_CHECK(row && take_suffix(rest, " at line "));
  FUZZ_CHECK(!rest.empty());
  FUZZ_CHECK(*row >= 1 && *column <= line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto command = stt::read_command(line);
  if (command) {
    check_command(line, *command);
  } else {
    check_failure(line, command.error());
  }
  return 0;
}
