// Reads one command line with the SAX interface of nlohmann::json.
//
// The top-level object is read whole first, keeping its members in order with
// only as much of each value as the field rules need; the members are then
// matched against the command's fields. Problems with values are therefore
// reported at the end of the object, syntax problems where they are found.
// The JSON reader refuses numbers beyond the range of a double outright; a
// line holding one is read a second time with those numbers blanked and
// taken as written.

#include "ipc/command_reader.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace stt {

namespace {

using json = nlohmann::json;

// Deepest nesting of arrays and objects accepted.
constexpr int kMaxDepth = 128;
// Longest string or number text quoted in a type error.
constexpr size_t kShownMax = 48;

constexpr std::string_view kCommandNames = "one of `start`, `update`, `stop`, `probe`";
constexpr std::string_view kModeNames = "`fast` or `accurate`";

// Hands the line to the JSON lexer and counts the bytes it has taken, so the
// reading position is known at every SAX event.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, size_t* taken) : at_(at), taken_(taken) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  size_t* taken_ = nullptr;
};

// kHugeInteger: an integer beyond 64 bits, kept as written.
enum class Kind {
  kNull, kBool, kInteger, kUnsigned, kHugeInteger, kFloat, kString, kArray, kObject
};

// A JSON value as far as the field rules look at it.
struct Value {
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  std::string text;  // kString: the string; kFloat, kHugeInteger: the number as written
};

// One member of the command object.
struct Member {
  std::string key;
  Value value;
  std::vector<std::string> items;  // kArray: its string elements
  std::optional<Value> odd_item;   // kArray: its first element that is not a string
};

// A failure text and the byte offset at which it was found.
struct Failure {
  std::string text;
  size_t offset = 0;
  bool out_of_range = false;  // a number too large for the JSON reader
};

// A number outside the range of a double, which the JSON reader refuses to
// read at all, kept as written; in the text read a second time it stands
// blanked as "0" and spaces (the same length, so every position stays).
struct BigNumber {
  size_t start = 0;
  std::string text;
};

// Whether the text is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Whether a JSON number's value lies beyond the range of a double.
bool overflows_double(const std::string& number) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (c_locale == nullptr) return false;
  return std::isinf(strtod_l(number.c_str(), nullptr, c_locale));
}

// Blanks every number outside strings whose value lies beyond the range of
// a double (see BigNumber) and returns them in text order.
std::vector<BigNumber> blank_big_numbers(std::string& text) {
  const auto in_number = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  std::vector<BigNumber> big;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && in_number(text[end])) ++end;
    std::string number = text.substr(i, end - i);
    if (is_json_number(number) && overflows_double(number)) {
      text.replace(i, end - i, "0" + std::string(end - i - 1, ' '));
      big.push_back(BigNumber{i, std::move(number)});
    }
    i = end;
  }
  return big;
}

// Our text for a syntax error, taken from the parts of the library's message
// that name the parser's context and the lexer's finding.
std::string describe_syntax_error(const json::exception& ex) {
  if (ex.id == 406) return "number out of range";
  const std::string_view what = ex.what();
  std::string_view context;
  if (size_t at = what.find("while parsing "); at != std::string_view::npos) {
    context = what.substr(at + 14);
    context = context.substr(0, context.find(" - "));
  }
  std::string_view detail;
  if (size_t at = what.find(" - "); at != std::string_view::npos) detail = what.substr(at + 3);

  if (detail.starts_with("unexpected end of input")) {
    if (context.starts_with("object")) return "EOF while parsing an object";
    if (context == "array") return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (detail.starts_with("invalid string: missing closing quote")) return "EOF while parsing a string";
  if (detail.starts_with("invalid string: control character")) {
    return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  if (detail.starts_with("invalid string: ill-formed UTF-8")) return "invalid UTF-8 in string";
  if (detail.starts_with("invalid string: surrogate")) return "lone surrogate in hex escape";
  if (detail.starts_with("invalid string")) return "invalid escape";
  if (context == "object key") return "key must be a string";
  if (detail.starts_with("invalid number")) return "invalid number";
  if (detail.starts_with("invalid literal")) return "expected value";
  if (detail.starts_with("invalid BOM")) return "expected value";
  if (context == "object separator") return "expected `:`";
  if (context == "object") return "expected `,` or `}`";
  if (context == "array") return "expected `,` or `]`";
  return "expected value";
}

// Receives the parser's events and keeps the top-level object's members.
class CommandSax {
 public:
  // `big` lists the numbers blanked in the text being read.
  CommandSax(const size_t* taken, std::vector<BigNumber> big = {})
      : taken_(taken), big_(std::move(big)) {}

  bool null() { return scalar(Value{Kind::kNull}); }
  bool boolean(bool b) {
    Value v{Kind::kBool};
    v.boolean = b;
    return scalar(std::move(v));
  }
  bool number_integer(json::number_integer_t n) {
    Value v{Kind::kInteger};
    v.integer = n;
    return scalar(unblanked(std::move(v)));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    Value v{Kind::kUnsigned};
    v.unsigned_integer = n;
    return scalar(unblanked(std::move(v)));
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    return scalar(unblanked(number_as_written(text)));
  }
  bool string(json::string_t& s) {
    Value v{Kind::kString};
    v.text = std::move(s);
    return scalar(std::move(v));
  }
  bool binary(json::binary_t&) { return true; }  // not produced by JSON text

  bool start_object(std::size_t) { return open(Kind::kObject); }
  bool start_array(std::size_t) { return open(Kind::kArray); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    if (depth_ == 1 && top_.kind == Kind::kObject) members_.push_back(Member{std::move(k)});
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const json::exception& ex) {
    failure_ = Failure{describe_syntax_error(ex), position, ex.id == 406};
    return false;
  }

  const std::optional<Failure>& failure() const { return failure_; }
  const Value& top() const { return top_; }
  std::vector<Member>& members() { return members_; }
  // Offset just past the top-level value.
  size_t end() const { return end_; }

 private:
  // A number the lexer gave as a double (integers too long for 64 bits
  // included), kept as written.
  static Value number_as_written(const std::string& text) {
    const bool integral = text.find_first_of(".eE") == std::string::npos;
    Value v{integral ? Kind::kHugeInteger : Kind::kFloat};
    v.text = text;
    return v;
  }

  // The number as it was written when it is a blanked one: the lexer has
  // passed the start of the next blanked number only when reading it, as
  // one token at least separates any two numbers.
  Value unblanked(Value v) {
    if (next_big_ < big_.size() && big_[next_big_].start < *taken_) {
      const BigNumber& big = big_[next_big_++];
      written_end_ = big.start + big.text.size();
      return number_as_written(big.text);
    }
    return v;
  }

  // The member whose value is being read, if the top level is an object.
  Member* current_member() {
    if (top_.kind != Kind::kObject || members_.empty()) return nullptr;
    return &members_.back();
  }

  void record(Value v) {
    if (depth_ == 0) {
      top_ = std::move(v);
      return;
    }
    Member* m = current_member();
    if (m == nullptr) return;
    if (depth_ == 1) {
      m->value = std::move(v);
    } else if (depth_ == 2 && m->value.kind == Kind::kArray) {
      if (v.kind == Kind::kString) {
        m->items.push_back(std::move(v.text));
      } else if (!m->odd_item) {
        m->odd_item = std::move(v);
      }
    }
  }

  bool scalar(Value v) {
    record(std::move(v));
    if (depth_ == 0) end_ = written_end_.value_or(*taken_);
    written_end_.reset();
    return true;
  }

  bool open(Kind kind) {
    if (depth_ >= kMaxDepth) {
      failure_ = Failure{"recursion limit exceeded", *taken_};
      return false;
    }
    record(Value{kind});
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) end_ = *taken_;
    return true;
  }

  const size_t* taken_;
  std::vector<BigNumber> big_;
  size_t next_big_ = 0;
  std::optional<size_t> written_end_;  // where an unblanked number ends
  int depth_ = 0;
  Value top_;
  std::vector<Member> members_;
  size_t end_ = 0;
  std::optional<Failure> failure_;
};

// A string or number text for a message, cut short at a character boundary.
std::string shown(const std::string& text) {
  if (text.size() <= kShownMax) return text;
  size_t cut = kShownMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return fmt::format("boolean `{}`", v.boolean);
    case Kind::kInteger:
      return fmt::format("integer `{}`", v.integer);
    case Kind::kUnsigned:
      return fmt::format("integer `{}`", v.unsigned_integer);
    case Kind::kHugeInteger:
      return fmt::format("integer `{}`", shown(v.text));
    case Kind::kFloat:
      return fmt::format("floating point `{}`", shown(v.text));
    case Kind::kString:
      return fmt::format("string \"{}\"", shown(v.text));
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

template <typename T>
using Read = std::expected<T, std::string>;

Read<std::string> as_string(Member& m) {
  if (m.value.kind != Kind::kString) return std::unexpected(invalid_type(m.value, "a string"));
  return std::move(m.value.text);
}

Read<std::optional<std::string>> as_optional_string(Member& m) {
  if (m.value.kind == Kind::kNull) return std::optional<std::string>();
  if (m.value.kind != Kind::kString) {
    return std::unexpected(invalid_type(m.value, "a string or null"));
  }
  return std::optional<std::string>(std::move(m.value.text));
}

Read<std::vector<std::string>> as_string_list(Member& m) {
  if (m.value.kind != Kind::kArray) {
    return std::unexpected(invalid_type(m.value, "an array of strings"));
  }
  if (m.odd_item) return std::unexpected(invalid_type(*m.odd_item, "a string"));
  return std::move(m.items);
}

Read<bool> as_bool(Member& m) {
  if (m.value.kind != Kind::kBool) return std::unexpected(invalid_type(m.value, "a boolean"));
  return m.value.boolean;
}

Read<int32_t> as_i32(Member& m) {
  constexpr std::string_view kExpected = "a 32-bit signed integer";
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const Value& v = m.value;
  bool in_range = false;
  if (v.kind == Kind::kInteger) {
    in_range = v.integer >= kMin && v.integer <= kMax;
  } else if (v.kind == Kind::kUnsigned) {
    in_range = v.unsigned_integer <= static_cast<uint64_t>(kMax);
  } else if (v.kind != Kind::kHugeInteger) {
    return std::unexpected(invalid_type(v, kExpected));
  }
  if (!in_range) {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(v), kExpected));
  }
  return static_cast<int32_t>(v.kind == Kind::kInteger ? v.integer
                                                       : static_cast<int64_t>(v.unsigned_integer));
}

Read<SttMode> as_mode(Member& m) {
  if (m.value.kind != Kind::kString) return std::unexpected(invalid_type(m.value, kModeNames));
  if (auto mode = stt_mode_from_wire(m.value.text)) return *mode;
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected {}", m.value.text, kModeNames));
}

template <typename T>
std::optional<std::string> store(Read<T> read, T* out) {
  if (!read) return std::move(read.error());
  *out = std::move(*read);
  return std::nullopt;
}

// One field of a command variant: its key, whether it must be given, and how
// its value is read into the command (returns the failure, if any).
struct Field {
  std::string_view key;
  bool required;
  std::function<std::optional<std::string>(Member&)> read;
};

// Matches the members other than "cmd" against the fields, in member order;
// members with other keys are skipped.
std::optional<std::string> read_fields(std::vector<Member>& members,
                                       std::span<const Field> fields) {
  std::vector<bool> seen(fields.size(), false);
  for (Member& m : members) {
    if (m.key == "cmd") continue;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (m.key != fields[i].key) continue;
      if (seen[i]) return fmt::format("duplicate field `{}`", fields[i].key);
      seen[i] = true;
      if (auto failure = fields[i].read(m)) return failure;
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return fmt::format("missing field `{}`", fields[i].key);
  }
  return std::nullopt;
}

Read<Command> read_start(std::vector<Member>& members) {
  StartCommand c;
  const Field fields[] = {
      {"mode", true, [&c](Member& m) { return store(as_mode(m), &c.mode); }},
      {"languages", true, [&c](Member& m) { return store(as_string_list(m), &c.languages); }},
      {"prompt", true, [&c](Member& m) { return store(as_string(m), &c.prompt); }},
      {"modelPath", true, [&c](Member& m) { return store(as_string(m), &c.model_path); }},
      {"vadModelPath", true, [&c](Member& m) { return store(as_string(m), &c.vad_model_path); }},
      {"threads", true, [&c](Member& m) { return store(as_i32(m), &c.threads); }},
      {"useGpu", true, [&c](Member& m) { return store(as_bool(m), &c.use_gpu); }},
      {"device", false, [&c](Member& m) { return store(as_optional_string(m), &c.device); }},
      {"fixedWords", false, [&c](Member& m) { return store(as_string_list(m), &c.fixed_words); }},
  };
  if (auto failure = read_fields(members, fields)) return std::unexpected(std::move(*failure));
  return Command(std::move(c));
}

Read<Command> read_update(std::vector<Member>& members) {
  UpdateCommand c;
  const Field fields[] = {
      {"mode", true, [&c](Member& m) { return store(as_mode(m), &c.mode); }},
      {"languages", true, [&c](Member& m) { return store(as_string_list(m), &c.languages); }},
      {"prompt", true, [&c](Member& m) { return store(as_string(m), &c.prompt); }},
      {"device", false, [&c](Member& m) { return store(as_optional_string(m), &c.device); }},
      {"fixedWords", false, [&c](Member& m) { return store(as_string_list(m), &c.fixed_words); }},
  };
  if (auto failure = read_fields(members, fields)) return std::unexpected(std::move(*failure));
  return Command(std::move(c));
}

// The command named by the members' "cmd", with its fields.
Read<Command> decode(std::vector<Member>& members) {
  const Member* cmd = nullptr;
  for (const Member& m : members) {
    if (m.key != "cmd") continue;
    if (cmd != nullptr) return std::unexpected("duplicate field `cmd`");
    cmd = &m;
    if (m.value.kind != Kind::kString) return std::unexpected(invalid_type(m.value, kCommandNames));
    const std::string& name = m.value.text;
    if (name != "start" && name != "update" && name != "stop" && name != "probe") {
      return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, kCommandNames));
    }
  }
  if (cmd == nullptr) return std::unexpected("missing field `cmd`");
  const std::string name = cmd->value.text;
  if (name == "start") return read_start(members);
  if (name == "update") return read_update(members);
  if (name == "stop") return Command(StopCommand{});
  return Command(ProbeCommand{});
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Completes a failure text with the line and column of a byte offset.
std::string located(std::string_view line, Failure failure) {
  const size_t offset = std::min(failure.offset, line.size());
  const std::string_view before = line.substr(0, offset);
  const size_t rows = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t last_break = before.rfind('\n');
  const size_t column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
  return fmt::format("{} at line {} column {}", failure.text, rows + 1, column);
}

bool parse(std::string_view text, CommandSax& sax, size_t* taken) {
  *taken = 0;
  const char* begin = text.data();
  return json::sax_parse(CountingIterator(begin, taken),
                         CountingIterator(begin + text.size(), taken), &sax,
                         json::input_format_t::json, /*strict=*/false);
}

Read<Command> read_or_throw(std::string_view line, size_t* taken) {
  std::optional<CommandSax> sax;
  sax.emplace(taken);
  std::string_view text = line;
  bool parsed = parse(text, *sax, taken);
  // A number too large for the reader is a value like any other: a skipped
  // member's is skipped, a field's fails as that field's value.
  std::string blanked;
  if (!parsed && sax->failure() && sax->failure()->out_of_range) {
    blanked.assign(line);
    std::vector<BigNumber> big = blank_big_numbers(blanked);
    text = blanked;
    sax.emplace(taken, std::move(big));
    parsed = parse(text, *sax, taken);
  }
  if (!parsed) {
    Failure failure = sax->failure().value_or(Failure{"unreadable command", *taken});
    return std::unexpected(located(text, std::move(failure)));
  }

  Read<Command> command = sax->top().kind == Kind::kObject
                              ? decode(sax->members())
                              : std::unexpected(invalid_type(sax->top(), "a command object"));
  if (!command) {
    return std::unexpected(located(text, Failure{std::move(command.error()), sax->end()}));
  }

  for (size_t i = sax->end(); i < text.size(); ++i) {
    if (!is_json_space(text[i])) {
      return std::unexpected(located(text, Failure{"trailing characters", i + 1}));
    }
  }
  return command;
}

}  // namespace

std::expected<Command, std::string> read_command(std::string_view line) {
  size_t taken = 0;
  try {
    return read_or_throw(line, &taken);
  } catch (...) {
  }
  // Only running out of memory gets here; the message may fail the same way,
  // and then the short text (no allocation) stands alone.
  try {
    return std::unexpected(located(line, Failure{"out of memory", taken}));
  } catch (...) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace stt
