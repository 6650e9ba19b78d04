// Event::to_line: compact JSON with keys in wire order.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/messages.h"
#include "ipc/utf8.h"

namespace stt {

namespace {

// Appends compact JSON text. Commas are placed automatically: every value or
// key that follows a complete value in the same container gets one.
class JsonWriter {
 public:
  // Nesting is the caller's job: the brackets are not checked against each other, so each begin
  // needs its own end.
  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }

  // The comma for the previous member goes in before the name. Clearing the flag after the colon
  // keeps the member's value from getting a comma of its own, so exactly one value must follow
  // each key.
  JsonWriter& key(std::string_view name) {
    separate();
    quoted(name);
    out_ += ':';
    after_value_ = false;
    return *this;
  }

  JsonWriter& string(std::string_view text) {
    separate();
    quoted(text);
    after_value_ = true;
    return *this;
  }

  // An absent value still writes something, because a key without a value would break the line.
  JsonWriter& optional_string(const std::optional<std::string>& text) {
    return text ? string(*text) : null();
  }

  JsonWriter& unsigned_integer(uint64_t value) {
    separate();
    // The largest 64-bit value has 20 digits, so the buffer always suffices and the conversion's
    // error code is not checked.
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, result.ptr);
    after_value_ = true;
    return *this;
  }

  JsonWriter& boolean(bool value) { return raw(value ? "true" : "false"); }
  JsonWriter& null() { return raw("null"); }

  // Shortest text that reads back to the same float: plain notation for
  // moderate magnitudes ("1.0", "12.34", "0.001"), exponent form otherwise
  // ("1e-7", "1.5e16"). NaN and infinities have no JSON form: null.
  JsonWriter& f32(float value) {
    // This comes before separate() because null() places its own comma; the other order would
    // write two.
    if (!std::isfinite(value)) return null();
    separate();
    char buf[32];
    // Without a precision argument to_chars gives the shortest digits that read back to the same
    // float. The scientific form has one fixed layout, which makes the split into digits and
    // exponent below simple.
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, result.ptr - buf);  // e.g. "-1.234e+01"
    // The sign is written at once, so the rest handles a magnitude. Negative zero keeps its sign
    // and becomes "-0.0".
    if (sci.front() == '-') {
      out_ += '-';
      sci.remove_prefix(1);
    }
    const size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
      if (c != '.') digits += c;
    }
    std::string_view exp_text = sci.substr(e_at + 1);
    // from_chars does not accept a leading plus sign and would leave the exponent at 0; a minus
    // sign it reads itself.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // value = digits * 10^k; the decimal point stands after kk digits.
    const int d = static_cast<int>(digits.size());
    // For 12.34 the text is "1.234e+01": digits "1234", exponent 1, d 4, kk 2 and k -2.
    const int kk = exponent + 1;
    const int k = kk - d;
    // No digit falls after the point, so zeros fill up to it: 100 has digits "1", kk 3 and k 2,
    // giving "100.0". Zero has kk 1 and k 0, giving "0.0".
    if (k >= 0 && kk <= 13) {
      out_ += digits;
      out_.append(k, '0');
      out_ += ".0";
    } else if (kk > 0 && kk <= 13) {
      // The point falls inside the digits, since k is negative here: "1234" with kk 2 becomes
      // "12.34".
      out_.append(digits, 0, kk);
      out_ += '.';
      out_.append(digits, kk);
    } else if (kk > -6 && kk <= 0) {
      // The value is below 1, with -kk zeros after the point: 0.001 has kk -2, giving "0.001". The
      // smallest exponent written this way is -6.
      out_ += "0.";
      out_.append(-kk, '0');
      out_ += digits;
    } else {
      // One digit stands before the point, so the exponent is kk - 1: 1.5e16 has digits "15" and
      // kk 17. A single digit gets no point, as in "1e-7".
      out_ += digits[0];
      if (d > 1) {
        out_ += '.';
        out_.append(digits, 1);
      }
      out_ += 'e';
      char ebuf[8];
      auto eresult = std::to_chars(ebuf, ebuf + sizeof ebuf, kk - 1);
      out_.append(ebuf, eresult.ptr);
    }
    after_value_ = true;
    return *this;
  }

  // Callable only on an rvalue, because it moves the buffer out and the writer is finished
  // afterwards. Line breaks inside strings are escaped, so this one marks the end of the event.
  std::string line() && {
    out_ += '\n';
    return std::move(out_);
  }

 private:
  // Only reads the flag; each caller updates it once its own text is written.
  void separate() {
    if (after_value_) out_ += ',';
  }

  JsonWriter& open(char bracket) {
    separate();
    out_ += bracket;
    after_value_ = false;
    return *this;
  }

  // A closed container counts as a complete value of the one around it, so a single flag serves
  // every depth: the second object of an array sees it set and gets its comma.
  JsonWriter& close(char bracket) {
    out_ += bracket;
    after_value_ = true;
    return *this;
  }

  // The text is copied without escaping, so it must already be valid JSON.
  JsonWriter& raw(std::string_view literal) {
    separate();
    out_ += literal;
    after_value_ = true;
    return *this;
  }

  // Quotes, backslashes and control characters are escaped; U+007F and
  // UTF-8 sequences are copied unchanged. Bytes that are not UTF-8 have no
  // JSON form and would make the host refuse the whole line: each maximal
  // ill-formed sequence is written as U+FFFD instead.
  void quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    // No increment here: a multi-byte step moves by its own length, an ASCII byte by one.
    for (size_t i = 0; i < text.size();) {
      const char c = text[i];
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80) {
        const Utf8Step step = utf8_step(text.substr(i));
        if (step.valid) {
          out_.append(text, i, step.length);
        } else {
          out_ += "\xEF\xBF\xBD";
        }
        // The length is at least 1 even for ill-formed bytes, so the loop always advances.
        i += step.length;
        continue;
      }
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default:
          if (byte < 0x20) {
            out_ += "\\u00";
            out_ += kHex[byte >> 4];
            out_ += kHex[byte & 0xf];
          } else {
            out_ += c;
          }
      }
      ++i;
    }
    out_ += '"';
  }

  std::string out_;
  // True when a complete value was just written in the current container; false at the start,
  // after an opening bracket and after a key's colon.
  bool after_value_ = false;
};

// The overloads write the members only; to_line adds the braces. The order of the calls is the
// wire order, and the "event" tag comes first.
void write_body(JsonWriter& w, const ReadyEvent& e) {
  w.key("event").string("ready");
  w.key("backend").string(e.backend);
  w.key("deviceName").optional_string(e.device_name);
  w.key("whisperVersion").string(e.whisper_version);
  w.key("warmUpMs").unsigned_integer(e.warm_up_ms);
}

void write_body(JsonWriter& w, const StateEvent& e) {
  w.key("event").string("state");
  w.key("state").string(to_wire(e.state));
  w.key("deviceName").optional_string(e.device_name);
  w.key("message").optional_string(e.message);
  w.key("code");
  if (e.code) {
    w.string(to_wire(*e.code));
  } else {
    w.null();
  }
}

void write_body(JsonWriter& w, const TranscriptEvent& e) {
  w.key("event").string("transcript");
  w.key("utteranceId").unsigned_integer(e.utterance_id);
  w.key("text").string(e.text);
  w.key("isFinal").boolean(e.is_final);
  w.key("language").string(e.language);
  w.key("startMs").unsigned_integer(e.start_ms);
  w.key("endMs").unsigned_integer(e.end_ms);
}

void write_body(JsonWriter& w, const LevelEvent& e) {
  w.key("event").string("level");
  w.key("rms").f32(e.rms);
}

void write_body(JsonWriter& w, const ErrorEvent& e) {
  w.key("event").string("error");
  w.key("code").string(to_wire(e.code));
  w.key("message").string(e.message);
}

void write_body(JsonWriter& w, const ProbeEvent& e) {
  w.key("event").string("probe");
  w.key("backend").string(e.backend);
  w.key("gpu").boolean(e.gpu);
  // With no devices the brackets still appear, giving an empty array rather than null.
  w.key("devices").begin_array();
  for (const GpuDevice& d : e.devices) {
    w.begin_object();
    w.key("name").string(d.name);
    w.key("vramMb").unsigned_integer(d.vram_mb);
    w.end_object();
  }
  w.end_array();
}

void write_body(JsonWriter& w, const InputDevicesEvent& e) {
  w.key("event").string("input_devices");
  w.key("devices").begin_array();
  for (const InputDevice& d : e.devices) {
    w.begin_object();
    w.key("name").string(d.name);
    w.key("isDefault").boolean(d.is_default);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

std::string Event::to_line() const {
  JsonWriter w;
  w.begin_object();
  // The overload is chosen by the type held in the body, so an alternative added to the variant
  // does not compile until it has its own write_body.
  std::visit([&w](const auto& e) { write_body(w, e); }, body);
  w.end_object();
  return std::move(w).line();
}

}  // namespace stt
