/*
 * Turns the byte stream of the sidecar's stdout into typed events. LineSplitter joins chunks into
 * whole lines, and parse_event reads one line as a JSON object, chooses the event type by its
 * "event" field and fills it through Fields. Field readers do not stop at a fault: they record it
 * and return a placeholder, so parse_event must check the error before handing out the event.
 */
#include "listen/event_reader.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace listen {

namespace {

using json = nlohmann::json;

// Field readers: each fails with the field's name when it is missing or of
// the wrong type.
struct Fields {
  // A reference, so the parsed JSON must outlive the reader. The error keeps the first fault
  // found; later ones do not overwrite it.
  const json& object;
  std::string error;

  const json* find(const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
      if (error.empty()) error = std::string("missing field ") + key;
      return nullptr;
    }
    return &*it;
  }
  void wrong(const char* key) {
    if (error.empty()) error = std::string("field ") + key + " has the wrong type";
  }
  std::string text(const char* key) {
    const json* v = find(key);
    if (v != nullptr && v->is_string()) return v->get<std::string>();
    if (v != nullptr) wrong(key);
    return {};
  }
  // Null means no value, but a field left out altogether is still an error, recorded by find().
  std::optional<std::string> optional_text(const char* key) {
    const json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    wrong(key);
    return std::nullopt;
  }
  uint64_t number(const char* key) {
    const json* v = find(key);
    // Accepts only non-negative integers: -1, 1.5 and 12.0 are all of the wrong type.
    if (v != nullptr && v->is_number_unsigned()) return v->get<uint64_t>();
    if (v != nullptr) wrong(key);
    return 0;
  }
  bool flag(const char* key) {
    const json* v = find(key);
    if (v != nullptr && v->is_boolean()) return v->get<bool>();
    if (v != nullptr) wrong(key);
    return false;
  }
  // An unknown code text is reported as a wrong type, like a code that is not a string. Null
  // passes only when nullable is set.
  std::optional<stt::ErrorCode> code(const char* key, bool nullable) {
    const json* v = find(key);
    if (v == nullptr || (nullable && v->is_null())) return std::nullopt;
    std::optional<stt::ErrorCode> c;
    if (v->is_string()) c = error_code_from_wire(v->get<std::string>());
    if (!c) wrong(key);
    return c;
  }
};

std::optional<stt::SidecarState> state_from_wire(std::string_view text) {
  for (stt::SidecarState s : {stt::SidecarState::kIdle, stt::SidecarState::kStarting,
                              stt::SidecarState::kListening, stt::SidecarState::kError}) {
    if (stt::to_wire(s) == text) return s;
  }
  return std::nullopt;
}

}  // namespace

// Bytes after the last newline wait in pending_ for the next call: "a\nb" gives "a", then "c\n"
// gives "bc". Blank lines come out as empty strings.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    size_t end = nl;
    // The test against start keeps an empty line from looking at a character before its own
    // beginning.
    if (end > start && pending_[end - 1] == '\r') --end;
    lines.push_back(pending_.substr(start, end - start));
  }
  pending_.erase(0, start);
  return lines;
}

// Hands over an unterminated last line once the stream has ended, and empties pending_, so a
// second call gives nothing.
std::optional<std::string> LineSplitter::rest() {
  if (pending_.empty()) return std::nullopt;
  return std::exchange(pending_, {});
}

// Tries each enum value through to_wire, so the wire names are not repeated here. The loop needs
// the codes to run without gaps from 0 and kEngineCrashed to stay the last; a code added after it
// would not be found.
std::optional<stt::ErrorCode> error_code_from_wire(std::string_view text) {
  for (int i = 0; i <= static_cast<int>(stt::ErrorCode::kEngineCrashed); ++i) {
    const auto code = static_cast<stt::ErrorCode>(i);
    if (stt::to_wire(code) == text) return code;
  }
  return std::nullopt;
}

std::expected<stt::Event, std::string> parse_event(std::string_view line) {
  const json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected("not JSON");
  if (!value.is_object()) return std::unexpected("not a JSON object");
  Fields f{value, {}};
  const std::string tag = f.text("event");
  // Without a readable tag no branch can be chosen, so this fault is returned before the others
  // are collected.
  if (!f.error.empty()) return std::unexpected(f.error);

  stt::Event event;
  if (tag == "state") {
    stt::StateEvent e;
    const std::string state = f.text("state");
    if (const auto s = state_from_wire(state)) e.state = *s;
    else f.wrong("state");
    e.device_name = f.optional_text("deviceName");
    e.message = f.optional_text("message");
    e.code = f.code("code", /*nullable=*/true);
    event.body = e;
  } else if (tag == "ready") {
    event.body = stt::ReadyEvent{.backend = f.text("backend"),
                                 .device_name = f.optional_text("deviceName"),
                                 .whisper_version = f.text("whisperVersion"),
                                 .warm_up_ms = f.number("warmUpMs")};
  } else if (tag == "transcript") {
    stt::TranscriptEvent e;
    e.utterance_id = static_cast<uint32_t>(f.number("utteranceId"));
    e.text = f.text("text");
    e.is_final = f.flag("isFinal");
    e.language = f.text("language");
    e.start_ms = f.number("startMs");
    e.end_ms = f.number("endMs");
    event.body = e;
  } else if (tag == "level") {
    // NaN and infinities come as null.
    const json* rms = f.find("rms");
    // A null level stays NaN and is no error; a missing field or another type is.
    float v = NAN;
    if (rms != nullptr && rms->is_number()) v = rms->get<float>();
    else if (rms != nullptr && !rms->is_null()) f.wrong("rms");
    event.body = stt::LevelEvent{v};
  } else if (tag == "error") {
    stt::ErrorEvent e;
    if (const auto c = f.code("code", /*nullable=*/false)) e.code = *c;
    e.message = f.text("message");
    event.body = e;
  } else if (tag == "input_devices") {
    stt::InputDevicesEvent e;
    const json* list = f.find("devices");
    if (list != nullptr && list->is_array()) {
      for (const json& d : *list) {
        // Each entry has its own reader and so its own error, which must be checked here because
        // the final check sees only f.
        Fields df{d, {}};
        if (!d.is_object()) return std::unexpected("device entry is not an object");
        e.devices.push_back({df.text("name"), df.flag("isDefault")});
        if (!df.error.empty()) return std::unexpected(df.error);
      }
    } else if (list != nullptr) {
      f.wrong("devices");
    }
    event.body = e;
  } else if (tag == "probe") {
    event.body = stt::ProbeEvent{.backend = f.text("backend"), .gpu = f.flag("gpu")};
  } else {
    return std::unexpected("unknown event " + tag);
  }
  // One check for the faults of all branches above; an event holding placeholders never leaves
  // this function.
  if (!f.error.empty()) return std::unexpected(f.error);
  return event;
}

}  // namespace listen
