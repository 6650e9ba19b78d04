// Fuzzes Event::to_line with events built from arbitrary bytes, strings
// with any bytes included. Every line is one JSON object on one line that
// nlohmann reads back with the keys in wire order and the same values;
// string bytes that are not UTF-8 come back as U+FFFD, one for each maximal
// ill-formed sequence (ICU's conversion is the reference).

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "ipc/messages.h"
#include "support/fuzz_check.h"

namespace {

using json = nlohmann::json;

constexpr size_t kMaxString = 512;
constexpr size_t kMaxDevices = 4;

// The string as the host reads it back.
std::string as_read(const std::string& bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
  return out;
}

std::string any_string(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(kMaxString); }

std::optional<std::string> any_optional(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return any_string(in);
}

stt::ErrorCode any_code(FuzzedDataProvider& in) {
  return static_cast<stt::ErrorCode>(in.ConsumeIntegralInRange<int>(0, 9));
}

stt::Event any_event(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: {
      stt::ReadyEvent e;
      e.backend = any_string(in);
      e.device_name = any_optional(in);
      e.whisper_version = any_string(in);
      e.warm_up_ms = in.ConsumeIntegral<uint64_t>();
      return {e};
    }
    case 1: {
      stt::StateEvent e;
      e.state = static_cast<stt::SidecarState>(in.ConsumeIntegralInRange<int>(0, 3));
      e.device_name = any_optional(in);
      e.message = any_optional(in);
      if (in.ConsumeBool()) e.code = any_code(in);
      return {e};
    }
    case 2: {
      stt::TranscriptEvent e;
      e.utterance_id = in.ConsumeIntegral<uint32_t>();
      e.text = any_string(in);
      e.is_final = in.ConsumeBool();
      e.language = any_string(in);
      e.start_ms = in.ConsumeIntegral<uint64_t>();
      e.end_ms = in.ConsumeIntegral<uint64_t>();
      return {e};
    }
    case 3:
      // Every bit pattern: NaNs, infinities and subnormals included.
      return {stt::LevelEvent{std::bit_cast<float>(in.ConsumeIntegral<uint32_t>())}};
    case 4: {
      stt::ErrorEvent e;
      e.code = any_code(in);
      e.message = any_string(in);
      return {e};
    }
    case 5: {
      stt::ProbeEvent e;
      e.backend = any_string(in);
      e.gpu = in.ConsumeBool();
      const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxDevices);
      for (size_t i = 0; i < n; ++i) {
        std::string name = any_string(in);
        e.devices.push_back({std::move(name), in.ConsumeIntegral<uint64_t>()});
      }
      return {e};
    }
    default: {
      stt::InputDevicesEvent e;
      const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxDevices);
      for (size_t i = 0; i < n; ++i) {
        std::string name = any_string(in);
        e.devices.push_back({std::move(name), in.ConsumeBool()});
      }
      return {e};
    }
  }
}

// The keys of every object of a line, in the order written, objects in the
// order they open (the event first, then its devices).
class KeyOrder {
 public:
  using Keys = std::vector<std::string>;

  explicit KeyOrder(const std::string& line) {
    FUZZ_CHECK(json::sax_parse(line, this));
  }
  const Keys& object(size_t i) const {
    FUZZ_CHECK(i < objects_.size());
    return objects_[i];
  }

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(size_t) {
    open_.push_back(objects_.size());
    objects_.emplace_back();
    return true;
  }
  bool key(json::string_t& k) {
    objects_[open_.back()].push_back(k);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(size_t, const std::string&, const json::exception&) { return false; }

 private:
  std::vector<Keys> objects_;
  std::vector<size_t> open_;
};

// Checks an object's members against its keys in written order: same keys,
// same order, and each value as `next`'s check wants it.
class Members {
 public:
  // An event's members begin with "event"; a device's have no tag.
  Members(const json& object, const KeyOrder::Keys& keys, std::optional<std::string_view> event)
      : object_(object), keys_(keys) {
    FUZZ_CHECK(object.is_object() && object.size() == keys.size());
    if (event) next("event", [&](const json& v) { FUZZ_CHECK(v.is_string() && v.get<std::string>() == *event); });
  }
  ~Members() { FUZZ_CHECK(at_ == keys_.size()); }

  template <typename Check>
  void next(std::string_view key, Check check) {
    FUZZ_CHECK(at_ < keys_.size() && keys_[at_] == key);
    check(object_.at(keys_[at_]));
    ++at_;
  }
  void text(std::string_view key, const std::string& value) {
    next(key, [&](const json& v) { FUZZ_CHECK(v.is_string() && v.get<std::string>() == as_read(value)); });
  }
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    next(key, [&](const json& v) {
      FUZZ_CHECK(value ? v.is_string() && v.get<std::string>() == as_read(*value) : v.is_null());
    });
  }
  void number(std::string_view key, uint64_t value) {
    next(key, [&](const json& v) { FUZZ_CHECK(v.is_number_unsigned() && v.get<uint64_t>() == value); });
  }
  void boolean(std::string_view key, bool value) {
    next(key, [&](const json& v) { FUZZ_CHECK(v.is_boolean() && v.get<bool>() == value); });
  }

 private:
  const json& object_;
  const KeyOrder::Keys& keys_;
  size_t at_ = 0;
};

void check(const json& o, const KeyOrder& k, const stt::ReadyEvent& e) {
  Members m(o, k.object(0), "ready");
  m.text("backend", e.backend);
  m.optional_text("deviceName", e.device_name);
  m.text("whisperVersion", e.whisper_version);
  m.number("warmUpMs", e.warm_up_ms);
}

void check(const json& o, const KeyOrder& k, const stt::StateEvent& e) {
  Members m(o, k.object(0), "state");
  m.text("state", std::string(stt::to_wire(e.state)));
  m.optional_text("deviceName", e.device_name);
  m.optional_text("message", e.message);
  m.optional_text("code", e.code ? std::optional<std::string>(stt::to_wire(*e.code)) : std::nullopt);
}

void check(const json& o, const KeyOrder& k, const stt::TranscriptEvent& e) {
  Members m(o, k.object(0), "transcript");
  m.number("utteranceId", e.utterance_id);
  m.text("text", e.text);
  m.boolean("isFinal", e.is_final);
  m.text("language", e.language);
  m.number("startMs", e.start_ms);
  m.number("endMs", e.end_ms);
}

void check(const json& o, const KeyOrder& k, const stt::LevelEvent& e) {
  Members m(o, k.object(0), "level");
  m.next("rms", [&](const json& v) {
    if (!std::isfinite(e.rms)) {
      FUZZ_CHECK(v.is_null());
      return;
    }
    FUZZ_CHECK(v.is_number_float());
    // Read as a double and narrowed, as a host does.
    const float back = static_cast<float>(v.get<double>());
    FUZZ_CHECK(back == e.rms && std::signbit(back) == std::signbit(e.rms));
  });
}

void check(const json& o, const KeyOrder& k, const stt::ErrorEvent& e) {
  Members m(o, k.object(0), "error");
  m.text("code", std::string(stt::to_wire(e.code)));
  m.text("message", e.message);
}

void check(const json& o, const KeyOrder& k, const stt::ProbeEvent& e) {
  Members m(o, k.object(0), "probe");
  m.text("backend", e.backend);
  m.boolean("gpu", e.gpu);
  m.next("devices", [&](const json& v) {
    FUZZ_CHECK(v.is_array() && v.size() == e.devices.size());
    for (size_t i = 0; i < e.devices.size(); ++i) {
      Members d(v[i], k.object(i + 1), std::nullopt);
      d.text("name", e.devices[i].name);
      d.number("vramMb", e.devices[i].vram_mb);
    }
  });
}

void check(const json& o, const KeyOrder& k, const stt::InputDevicesEvent& e) {
  Members m(o, k.object(0), "input_devices");
  m.next("devices", [&](const json& v) {
    FUZZ_CHECK(v.is_array() && v.size() == e.devices.size());
    for (size_t i = 0; i < e.devices.size(); ++i) {
      Members d(v[i], k.object(i + 1), std::nullopt);
      d.text("name", e.devices[i].name);
      d.boolean("isDefault", e.devices[i].is_default);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const stt::Event event = any_event(in);
  const std::string line = event.to_line();

  // One line: the only line break is the last byte, and no raw control
  // character is left in the text.
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    FUZZ_CHECK(static_cast<unsigned char>(line[i]) >= 0x20);
  }
  // A parse error escaping here is a line the host cannot read.
  const json parsed = json::parse(line);
  const KeyOrder keys(line);
  std::visit([&](const auto& e) { check(parsed, keys, e); }, event.body);
  return 0;
}
