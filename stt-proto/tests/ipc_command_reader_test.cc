/*
 * Runs read_command on whole lines of text and compares the result, a command variant or an error
 * text, with the exact value expected. Most lines grow from one complete start command: helpers
 * hold its members as JSON text, change, add or drop one, and join them into a single line. That
 * line then goes through one of two readers, which expect success or failure and hand back the
 * fields or the message. Messages include their position, so a change in wording or in column
 * counting fails here as well. The tests share no mutable state, as each builds its lines afresh.
 */
#include "ipc/command_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace stt {
namespace {

using Strings = std::vector<std::string>;

// A start command's members, in order, as JSON text.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values are raw JSON text, so a string brings its own quotes and a case can put any type in its
// place. The optional members, device and fixedWords, are left out, which makes each member here
// one that a start command must have. The cmd member has to stay first:
// WrongTypeForEveryStartField skips it by index.
Members start_members() {
  return {{"cmd", R"("start")"},
          {"mode", R"("fast")"},
          {"languages", R"(["ko","en"])"},
          {"prompt", R"("")"},
          {"modelPath", R"("/m/model.bin")"},
          {"vadModelPath", R"("/m/vad.bin")"},
          {"threads", "4"},
          {"useGpu", "false"}};
}

// Adds no white space and does not escape or check the values. The closing brace is therefore the
// last byte of the line, which at_end relies on.
std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // Before the first member the text is just the brace, size 1, so the comma goes only between
    // members.
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value;
  }
  return out + "}";
}

// A start command with one member's value replaced (or appended when new).
std::string start_with(const std::string& key, const std::string& value) {
  // Changes a fresh copy, so one case can't leak into the next. A replaced member keeps its place.
  Members members = start_members();
  bool replaced = false;
  for (auto& [k, v] : members) {
    if (k == key) {
      v = value;
      replaced = true;
    }
  }
  // A new key goes last: device with null gives a line ending in "useGpu":false,"device":null}. An
  // existing key is never doubled this way, so tests of duplicates must insert the second one
  // themselves.
  if (!replaced) members.emplace_back(key, value);
  return object_of(members);
}

// A key that isn't among the members removes nothing and gives the complete command, so a misspelt
// key would show up as a line that reads without error.
std::string start_without(const std::string& key) {
  Members members = start_members();
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
  return object_of(members);
}

// Value problems are reported at the end of the object: here the line's end.
std::string at_end(const std::string& line, const std::string& text) {
  // Columns count bytes from 1, so the size of a one-line object is the column of its closing
  // brace: {"cmd":"Stop"} has 14 bytes and fails at column 14. This holds only if the line has no
  // line break and nothing after the brace. A Hangul syllable counts as three.
  return text + " at line 1 column " + std::to_string(line.size());
}

// For lines that must give a start command. The streamed error() is evaluated only if the
// expectation fails, so it isn't called on a result that holds a command.
StartCommand read_start(const std::string& line) {
  auto command = read_command(line);
  EXPECT_TRUE(command.has_value()) << line << " -> " << command.error();
  // A fatal assertion can't be used in a function that returns a value, so a failed read is
  // recorded and an empty command lets the test carry on.
  if (!command) return {};
  EXPECT_TRUE(std::holds_alternative<StartCommand>(*command)) << line;
  // Asks for the type again because the expectation above doesn't stop the function, and std::get
  // throws on another alternative.
  return std::holds_alternative<StartCommand>(*command) ? std::get<StartCommand>(*command)
                                                        : StartCommand{};
}

// A line that is read unexpectedly gives an empty text, which equals none of the expected
// messages, so the caller's comparison fails too.
std::string error_of(const std::string& line) {
  auto command = read_command(line);
  EXPECT_FALSE(command.has_value()) << line;
  return command ? std::string() : command.error();
}

TEST(ReadCommand, ReadsEveryVariant) {
  EXPECT_TRUE(std::holds_alternative<StopCommand>(read_command(R"({"cmd":"stop"})").value()));
  EXPECT_TRUE(std::holds_alternative<ProbeCommand>(read_command(R"({"cmd":"probe"})").value()));
  // Other members of stop and probe are skipped, whatever their values.
  EXPECT_TRUE(std::holds_alternative<StopCommand>(
      read_command(R"({"mode":5,"cmd":"stop","languages":null,"x":[[{}]]})").value()));

  StartCommand start = read_start(object_of(start_members()));
  EXPECT_EQ(start.mode, SttMode::kFast);
  EXPECT_EQ(start.languages, (Strings{"ko", "en"}));
  EXPECT_EQ(start.prompt, "");
  EXPECT_EQ(start.model_path, "/m/model.bin");
  EXPECT_EQ(start.vad_model_path, "/m/vad.bin");
  EXPECT_EQ(start.threads, 4);
  EXPECT_FALSE(start.use_gpu);
  // The line has neither optional member: a missing device reads as no value and missing
  // fixedWords as an empty list.
  EXPECT_EQ(start.device, std::nullopt);
  EXPECT_TRUE(start.fixed_words.empty());

  // The tag need not come first.
  auto update = read_command(R"({"mode":"fast","cmd":"update","languages":["ko"],"prompt":""})");
  // Fatal, because the next line takes the command out of the result.
  ASSERT_TRUE(update.has_value()) << update.error();
  const auto& u = std::get<UpdateCommand>(*update);
  EXPECT_EQ(u.mode, SttMode::kFast);
  EXPECT_EQ(u.languages, Strings{"ko"});
  EXPECT_EQ(u.device, std::nullopt);
  EXPECT_TRUE(u.fixed_words.empty());
}

TEST(ReadCommand, StartFieldValues) {
  // An explicit null means the same as leaving device out. fixedWords has no such form:
  // FieldProblems expects null to fail there.
  EXPECT_EQ(read_start(start_with("device", "null")).device, std::nullopt);
  EXPECT_EQ(read_start(start_with("device", R"("hw:1,0")")).device, "hw:1,0");
  EXPECT_EQ(read_start(start_with("fixedWords", R"(["토비","Tovi"])")).fixed_words,
            (Strings{"토비", "Tovi"}));
  EXPECT_EQ(read_start(start_with("mode", R"("accurate")")).mode, SttMode::kAccurate);
  EXPECT_TRUE(read_start(start_with("useGpu", "true")).use_gpu);
  // A member that start doesn't know is skipped, and the fields around it are still read.
  EXPECT_EQ(read_start(start_with("debug", "true")).threads, 4);
  EXPECT_EQ(read_start(start_with("prompt", R"("a\"b\\c\u00e9\n")")).prompt, "a\"b\\c\xc3\xa9\n");

  // Both ends of the 32-bit range are accepted; FieldProblems tries the next integer beyond each.
  // Negative zero counts as the integer 0. The lowest value is written as a subtraction because
  // 2147483648 by itself doesn't fit a 32-bit int.
  const std::pair<const char*, int32_t> threads[] = {
      {"-1", -1}, {"0", 0}, {"-0", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, value] : threads) {
    EXPECT_EQ(read_start(start_with("threads", text)).threads, value) << text;
  }
}

TEST(ReadCommand, KeepsNulBytesAndLongLines) {
  StartCommand nul = read_start(start_with("prompt", R"("a\u0000b")"));
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // only "a".
  EXPECT_EQ(nul.prompt, std::string("a\0b", 3));
  EXPECT_EQ(read_start(start_with("fixedWords", R"(["\u0000"])")).fixed_words,
            Strings{std::string(1, '\0')});

  const std::string long_prompt(1 << 20, 'x');
  EXPECT_EQ(read_start(start_with("prompt", '"' + long_prompt + '"')).prompt, long_prompt);
}

TEST(ReadCommand, TagProblems) {
  // These messages are complete, position included. Tag problems are reported at the object's
  // closing brace, not at the tag: in the case with a trailing x the column is 14, where the brace
  // stands.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"Stop"})",
       "unknown variant `Stop`, expected one of `start`, `update`, `stop`, `probe` at line 1 column 14"},
      {R"({})", "missing field `cmd` at line 1 column 2"},
      {R"({"mode":"fast"})", "missing field `cmd` at line 1 column 15"},
      {R"({"cmd":"stop","cmd":"stop"})", "duplicate field `cmd` at line 1 column 27"},
      {R"({"cmd":""})",
       "unknown variant ``, expected one of `start`, `update`, `stop`, `probe` at line 1 column 10"},
      {R"({"cmd":5})",
       "invalid type: integer `5`, expected one of `start`, `update`, `stop`, `probe` at line 1 "
       "column 9"},
      {R"({"cmd":null})",
       "invalid type: null, expected one of `start`, `update`, `stop`, `probe` at line 1 column 12"},
      // The tag is judged before any field, wherever it stands.
      {R"({"mode":5,"cmd":"begin"})",
       "unknown variant `begin`, expected one of `start`, `update`, `stop`, `probe` at line 1 "
       "column 24"},
      // Value problems come before what follows the object.
      {R"({"cmd":"Stop"}  x)",
       "unknown variant `Stop`, expected one of `start`, `update`, `stop`, `probe` at line 1 column 14"},
      // Lines and columns count from the last line break.
      {"{\n  \"cmd\":\"Stop\"}",
       "unknown variant `Stop`, expected one of `start`, `update`, `stop`, `probe` at line 2 column 15"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(error_of(line), message) << line;
}

TEST(ReadCommand, FieldProblems) {
  // The messages have no position here; the loop adds it with at_end. When several fields are
  // missing, one is named: a bare start command reports mode. A number with a fraction or an
  // exponent is a floating point even if its value is whole, as with 4.0 and 1e3, and so has the
  // wrong type. An integer outside 32 bits has the right type but an invalid value.
  const std::pair<std::string, std::string> cases[] = {
      {start_without("useGpu"), "missing field `useGpu`"},
      {start_without("mode"), "missing field `mode`"},
      {start_without("vadModelPath"), "missing field `vadModelPath`"},
      {R"({"cmd":"start"})", "missing field `mode`"},
      {R"({"cmd":"update","mode":"fast","languages":[]})", "missing field `prompt`"},
      {start_with("threads", "2.5"),
       "invalid type: floating point `2.5`, expected a 32-bit signed integer"},
      {start_with("threads", "4.0"),
       "invalid type: floating point `4.0`, expected a 32-bit signed integer"},
      {start_with("threads", "1e3"),
       "invalid type: floating point `1e3`, expected a 32-bit signed integer"},
      {start_with("threads", "3000000000"),
       "invalid value: integer `3000000000`, expected a 32-bit signed integer"},
      {start_with("threads", "2147483648"),
       "invalid value: integer `2147483648`, expected a 32-bit signed integer"},
      {start_with("threads", "-2147483649"),
       "invalid value: integer `-2147483649`, expected a 32-bit signed integer"},
      {start_with("threads", "123456789012345678901234567890"),
       "invalid value: integer `123456789012345678901234567890`, expected a 32-bit signed "
       "integer"},
      {start_with("mode", R"("Fast")"), "unknown variant `Fast`, expected `fast` or `accurate`"},
      {start_with("mode", R"({"fast":null})"), "invalid type: object, expected `fast` or `accurate`"},
      {start_with("fixedWords", "null"), "invalid type: null, expected an array of strings"},
      {start_with("languages", R"("ko")"),
       "invalid type: string \"ko\", expected an array of strings"},
      {start_with("languages", R"(["ko",5])"), "invalid type: integer `5`, expected a string"},
      {start_with("languages", R"(["ko",["en"]])"), "invalid type: array, expected a string"},
      {start_with("device", "5"), "invalid type: integer `5`, expected a string or null"},
      {start_with("useGpu", R"("true")"), "invalid type: string \"true\", expected a boolean"},
      {start_with("useGpu", "1"), "invalid type: integer `1`, expected a boolean"},
      {start_with("prompt", "null"), "invalid type: null, expected a string"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(error_of(line), at_end(line, message)) << line;

  // A field given twice fails, even an optional one.
  std::string twice = object_of(start_members());
  // Inserting at size - 1 puts the second member just before the closing brace.
  twice.insert(twice.size() - 1, R"(,"prompt":"again")");
  EXPECT_EQ(error_of(twice), at_end(twice, "duplicate field `prompt`"));
  std::string device_twice = start_with("device", "null");
  device_twice.insert(device_twice.size() - 1, R"(,"device":null)");
  // Both values are null, so the field is still empty after the first one. A duplicate must be
  // recognised by the key having been seen, not by the field having a value.
  EXPECT_EQ(error_of(device_twice), at_end(device_twice, "duplicate field `device`"));

  // The first failing member wins; missing fields come last.
  const std::string two_faults = R"({"cmd":"start","threads":"x","mode":5})";
  // threads precedes mode in the line, so its fault is the one reported, although languages,
  // prompt and others are missing as well.
  EXPECT_EQ(error_of(two_faults),
            at_end(two_faults, "invalid type: string \"x\", expected a 32-bit signed integer"));

  // Long texts are cut short in a message, at a character boundary.
  const std::string hangul = start_with("useGpu", '"' + std::string(2000, 'a') + "가\"");
  // The text is cut to 48 bytes before the dots, while the column still counts the whole line.
  EXPECT_EQ(error_of(hangul),
            at_end(hangul, "invalid type: string \"" + std::string(48, 'a') +
                               "...\", expected a boolean"));
  const std::string cut = start_with("useGpu", "\"" + std::string(47, 'a') + "가\"");
  // Here the three-byte syllable starts at byte 48, so a cut at 48 would split it. The whole
  // character is dropped and 47 bytes remain.
  EXPECT_EQ(error_of(cut),
            at_end(cut, "invalid type: string \"" + std::string(47, 'a') +
                            "...\", expected a boolean"));
}

TEST(ReadCommand, WrongTypeForEveryStartField) {
  const Members fields = start_members();
  const std::string wrong_values[] = {"null", "true", "7", "-7", "1.5", R"("s")", "[]", "{}"};
  // Starts at 1 to leave out cmd, whose faults TagProblems covers. Seven fields with eight values
  // each make 56 lines, of which 7 fit.
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string& key = fields[i].first;
    for (const std::string& value : wrong_values) {
      const std::string line = start_with(key, value);
      auto command = read_command(line);
      // Lists the pairs where the value suits the field after all. mode isn't among them: "s" has
      // the right type but names no mode, so it fails with a different message.
      const bool fits = (key == "threads" && (value == "7" || value == "-7")) ||
                        (key == "useGpu" && value == "true") ||
                        (key == "languages" && value == "[]") ||
                        ((key == "prompt" || key == "modelPath" || key == "vadModelPath") &&
                         value == R"("s")");
      if (fits) {
        EXPECT_TRUE(command.has_value()) << line;
        continue;
      }
      // Must be fatal, since error() is read next.
      ASSERT_FALSE(command.has_value()) << line;
      const std::string& message = command.error();
      const bool unknown_mode = key == "mode" && value == R"("s")";
      EXPECT_TRUE(message.starts_with(unknown_mode ? "unknown variant `s`" : "invalid type: "))
          << line << " -> " << message;
      EXPECT_TRUE(message.ends_with(" at line 1 column " + std::to_string(line.size())))
          << line << " -> " << message;
    }
  }
}

TEST(ReadCommand, SyntaxProblems) {
  // A syntax error is reported where reading stopped, not at the end of the object, and comes
  // before any complaint about the tag: {"a":-} has no cmd, yet the number is what is reported.
  // Where a whole token is unexpected, the column is that of its last byte: the stray "x" after
  // "stop" covers columns 15 to 17 and gives 17. Input that ends early gives the number of bytes
  // read, 0 for an empty line.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"cmd":)", "EOF while parsing a value at line 1 column 7"},
      {R"({"cmd":"stop")", "EOF while parsing an object at line 1 column 13"},
      {R"({"cmd":"st)", "EOF while parsing a string at line 1 column 10"},
      {R"({"cmd":"stop",})", "key must be a string at line 1 column 15"},
      {R"({cmd:"stop"})", "key must be a string at line 1 column 2"},
      {R"({"cmd":"stop"} x)", "trailing characters at line 1 column 16"},
      {R"({"cmd":"stop"}{})", "trailing characters at line 1 column 15"},
      {R"({"a":[1 2],"cmd":"stop"})", "expected `,` or `]` at line 1 column 9"},
      {R"({"cmd":"stop" "x"})", "expected `,` or `}` at line 1 column 17"},
      {R"({"cmd":tru})", "expected value at line 1 column 11"},
      {R"({"a":-})", "invalid number at line 1 column 7"},
      {R"({"a":"\x"})", "invalid escape at line 1 column 8"},
      {R"({"a":"\ud800"})", "lone surrogate in hex escape at line 1 column 13"},
      {"{\"a\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"a\":\"\xff\"}", "invalid UTF-8 in string at line 1 column 7"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(error_of(line), message) << line;
  // A raw NUL byte inside the line is a control character in a string.
  const std::string raw_nul("{\"a\":\"\0\"}", 9);
  EXPECT_EQ(error_of(raw_nul),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7");
  // White space around the value is fine.
  EXPECT_TRUE(read_command(" \t{\"cmd\":\"stop\"} \r\n\t ").has_value());
}

TEST(ReadCommand, RefusesLinesThatAreNotUtf8) {
  // The column is that of the first byte that can't continue a valid sequence. c0 can't start one,
  // so it is reported itself, at 21. ed can, but a0 may not follow it, so the column is 18, one
  // past the ed. Outside a string a bad byte is an ordinary syntax error.
  const std::pair<std::string, std::string> cases[] = {
      {"\xff", "expected value at line 1 column 1"},
      {"{\"cmd\":\"probe\",\"x\":\"\xc0\xaf\"}", "invalid UTF-8 in string at line 1 column 21"},
      {"{\"cmd\":\"probe\",\"\xed\xa0\x80\":1}", "invalid UTF-8 in string at line 1 column 18"},
      {"{\"cmd\":\"probe\"} \xff", "trailing characters at line 1 column 17"},
      {"{\"cmd\":\"probe\",\"x\":\xff}", "expected value at line 1 column 20"},
  };
  for (const auto& [line, message] : cases) {
    EXPECT_EQ(error_of(line), message) << ::testing::PrintToString(line);
  }
}

TEST(ReadCommand, TopLevelMustBeAnObject) {
  // The type is judged once the value has been read to its end, so the column is that of its last
  // byte: 8 for ["stop"].
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "invalid type: array, expected a command object at line 1 column 2"},
      {R"(["stop"])", "invalid type: array, expected a command object at line 1 column 8"},
      {R"("stop")", "invalid type: string \"stop\", expected a command object at line 1 column 6"},
      {"null", "invalid type: null, expected a command object at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected a command object at line 1 column 1"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(error_of(line), message) << line;
}

TEST(ReadCommand, DeepNestingFailsWithoutOverflow) {
  // 1 MiB of brackets, at the top and inside a skipped member.
  const std::string arrays(1 << 20, '[');
  // 128 levels are allowed, so the 129th bracket fails and the rest of the line doesn't matter.
  EXPECT_EQ(error_of(arrays), "recursion limit exceeded at line 1 column 129");
  const std::string in_member = R"({"cmd":"stop","x":)" + std::string(1 << 20, '[');
  // The object takes one level, leaving 127 for the arrays. The 128th bracket fails, after 18
  // bytes of prefix: 18 + 128 = 146.
  EXPECT_EQ(error_of(in_member), "recursion limit exceeded at line 1 column 146");

  // Nesting up to the limit is read and skipped.
  const std::string deep = R"({"cmd":"stop","x":)" + std::string(127, '[') +
                           std::string(127, ']') + "}";
  EXPECT_TRUE(read_command(deep).has_value());
}

TEST(ReadCommand, NumbersBeyondTheRangeOfADouble) {
  // In members that are not read they are skipped like any other value.
  const std::string skipped[] = {
      R"({"cmd":"probe","x":1e400})",
      R"({"a":1e400,"cmd":"stop"})",
      R"({"cmd":"stop","x":-1e309,"y":[1E+999,{"z":-0.5e99999}],"w":"1e400"})",
      R"({"cmd":"stop","x":)" + std::string(400, '9') + "}",
  };
  for (const std::string& line : skipped) {
    // The second read happens only on failure, to show the message.
    EXPECT_TRUE(read_command(line).has_value()) << line << " -> " << read_command(line).error();
  }
  const std::string update = R"({"cmd":"update","mode":"fast","x":1e400,"languages":["ko"],)"
                             R"("y":-1e400,"prompt":"p"})";
  auto command = read_command(update);
  ASSERT_TRUE(command.has_value()) << command.error();
  EXPECT_EQ(std::get<UpdateCommand>(*command).prompt, "p");

  // In a field they fail as that field's value, at the end of the object.
  const std::string digits(400, '9');
  // The numbers appear as they were written, not as a converted value. The 48-byte cut counts the
  // minus sign, so a negative integer keeps 47 digits.
  const std::pair<std::string, std::string> fields[] = {
      {start_with("threads", "1e400"),
       "invalid type: floating point `1e400`, expected a 32-bit signed integer"},
      {start_with("threads", digits),
       "invalid value: integer `" + digits.substr(0, 48) +
           "...`, expected a 32-bit signed integer"},
      {start_with("threads", "-" + digits),
       "invalid value: integer `-" + digits.substr(0, 47) +
           "...`, expected a 32-bit signed integer"},
      {start_with("useGpu", "1e400"), "invalid type: floating point `1e400`, expected a boolean"},
      {start_with("languages", R"(["ko",1e400])"),
       "invalid type: floating point `1e400`, expected a string"},
  };
  for (const auto& [line, message] : fields) {
    EXPECT_EQ(error_of(line), at_end(line, message)) << line;
  }
  const std::string whole_line = std::string(1 << 20, '9');
  // Even a megabyte of digits gives a short message. Only its start is compared, without the
  // position.
  EXPECT_TRUE(error_of(start_with("threads", whole_line))
                  .starts_with("invalid value: integer `" + digits.substr(0, 48) + "...`"));
  EXPECT_EQ(error_of("1e400"),
            "invalid type: floating point `1e400`, expected a command object at line 1 column 5");

  // Syntax errors are found where they stand, the numbers' digits kept.
  EXPECT_EQ(error_of(R"({"cmd":"stop","x":1e400 "y":1})"),
            "expected `,` or `}` at line 1 column 27");
  // The number is complete at column 23, so the complaint is about the unclosed object and not
  // about the size of the number.
  EXPECT_EQ(error_of(R"({"cmd":"stop","x":1e400)"),
            "EOF while parsing an object at line 1 column 23");

  // Numbers that underflow or stay in range are read as always.
  const std::string tiny = start_with("threads", "0." + std::string(1 << 20, '0') + "1");
  // The value is too small for a double but is still a floating point by its form, so it is
  // refused for its type and not read as 0.
  EXPECT_TRUE(error_of(tiny).starts_with("invalid type: floating point `0.000"));
  // 1e308 is still below the largest double, about 1.8e308.
  EXPECT_TRUE(read_command(R"({"cmd":"stop","x":1e308,"y":-1e308})").has_value());
}

}  // namespace
}  // namespace stt
