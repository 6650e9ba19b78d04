/*
 * Feeds parse_event single JSON lines and checks the typed event or the error text that comes
 * back, then checks how LineSplitter cuts a byte stream into such lines. A parsed event holds its
 * kind in body, and std::get throws if another kind is there, so each access also checks which
 * event was recognised. The two parts are tested apart: no test here passes the splitter's lines
 * on to the parser.
 */
#include "listen/event_reader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace listen {
namespace {

TEST(EventReader, ReadsEveryEventTheSidecarWrites) {
  // Lines as the sidecar writes them (the README's captured session).
  auto state = parse_event(
      R"({"event":"state","state":"starting","deviceName":"USB Microphone","message":"calibrating microphone","code":null})");
  ASSERT_TRUE(state) << state.error();
  const auto& s = std::get<stt::StateEvent>(state->body);
  EXPECT_EQ(s.state, stt::SidecarState::kStarting);
  EXPECT_EQ(s.device_name, "USB Microphone");
  EXPECT_EQ(s.message, "calibrating microphone");
  // A JSON null for code reads as no value. Leaving a field out is another matter: the missing
  // isFinal below is refused.
  EXPECT_FALSE(s.code);

  auto error = parse_event(
      R"({"event":"state","state":"error","deviceName":null,"message":"model file not found: m.bin","code":"model_missing"})");
  ASSERT_TRUE(error) << error.error();
  EXPECT_EQ(std::get<stt::StateEvent>(error->body).code, stt::ErrorCode::kModelMissing);

  auto ready = parse_event(
      R"({"event":"ready","backend":"cpu","deviceName":"USB Microphone","whisperVersion":"1.9.1","warmUpMs":65})");
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(std::get<stt::ReadyEvent>(ready->body).warm_up_ms, 65u);

  auto final_text = parse_event(
      R"({"event":"transcript","utteranceId":1,"text":"TOVI가 \"회의\"","isFinal":true,"language":"ko","startMs":1900,"endMs":5300})");
  ASSERT_TRUE(final_text) << final_text.error();
  const auto& t = std::get<stt::TranscriptEvent>(final_text->body);
  EXPECT_EQ(t.text, "TOVI가 \"회의\"");
  EXPECT_TRUE(t.is_final);
  EXPECT_EQ(t.start_ms, 1900u);
  EXPECT_EQ(t.end_ms, 5300u);

  auto level = parse_event(R"({"event":"level","rms":0.00015039393})");
  ASSERT_TRUE(level) << level.error();
  EXPECT_FLOAT_EQ(std::get<stt::LevelEvent>(level->body).rms, 0.00015039393f);
  // JSON cannot write NaN, so a null level is read as one. NaN compares unequal even to itself,
  // hence isnan and not an equality check.
  auto nan_level = parse_event(R"({"event":"level","rms":null})");
  ASSERT_TRUE(nan_level) << nan_level.error();
  EXPECT_TRUE(std::isnan(std::get<stt::LevelEvent>(nan_level->body).rms));

  // An event named error becomes an ErrorEvent, whereas the state event above with state error
  // stays a StateEvent carrying a code.
  auto refused = parse_event(
      R"({"event":"error","code":"mode_change_requires_restart","message":"mode change requires restart"})");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(std::get<stt::ErrorEvent>(refused->body).code,
            stt::ErrorCode::kModeChangeRequiresRestart);

  auto devices = parse_event(
      R"({"event":"input_devices","devices":[{"name":"USB Mic","isDefault":true},{"name":"Replay","isDefault":false}]})");
  ASSERT_TRUE(devices) << devices.error();
  const auto& d = std::get<stt::InputDevicesEvent>(devices->body).devices;
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].name, "USB Mic");
  EXPECT_TRUE(d[0].is_default);
  EXPECT_FALSE(d[1].is_default);
}

TEST(EventReader, RefusesWhatItCannotRead) {
  // An unknown state or code counts as a wrong type, as does a negative startMs, while an unknown
  // event name gets a message of its own.
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"{", "not JSON"},
      {"[1]", "not a JSON object"},
      {R"({"state":"idle"})", "missing field event"},
      {R"({"event":"rumour"})", "unknown event rumour"},
      {R"({"event":"state","state":"sleeping","deviceName":null,"message":null,"code":null})",
       "field state has the wrong type"},
      {R"({"event":"state","state":"error","deviceName":null,"message":null,"code":"oops"})",
       "field code has the wrong type"},
      {R"({"event":"transcript","utteranceId":1,"text":"x","isFinal":true,"language":"ko","startMs":-5,"endMs":1})",
       "field startMs has the wrong type"},
      {R"({"event":"transcript","utteranceId":1,"text":"x","language":"ko","startMs":0,"endMs":1})",
       "missing field isFinal"},
  };
  for (const auto& c : cases) {
    const auto event = parse_event(c.line);
    ASSERT_FALSE(event) << c.line;
    EXPECT_EQ(event.error(), c.error) << c.line;
  }
}

TEST(LineSplitter, CompletesLinesAcrossReads) {
  LineSplitter lines;
  EXPECT_TRUE(lines.feed("{\"a\"").empty());
  // The half line from the first read is joined to the start of this one. Both \r\n and \n end a
  // line and neither stays in the result; the unfinished third object is held back.
  EXPECT_EQ(lines.feed(":1}\r\n{\"b\":2}\n{\"c\""), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(lines.rest(), "{\"c\"");
  // The first rest() handed over the unfinished line and emptied the buffer, so nothing is left.
  EXPECT_EQ(lines.rest(), std::nullopt);
}

}  // namespace
}  // namespace listen
