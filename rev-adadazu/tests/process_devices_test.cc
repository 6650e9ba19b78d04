// The --devices line of the built program against test PCMs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/alsa_config.h"
#include "support/process_runner.h"
#include "support/test_mics.h"

namespace rev {
namespace {

using testing::AlsaConfig;
using testing::ExitStatus;
using testing::run_process;

// A test microphone that shows up in the device-name hints.
std::string mic_pcm(const std::string& id) { return testing::pcm({.name = id}); }

// Points the child's ALSA at the test's own configuration through its environment. The PCMs on
// offer are then those the case defines, not the sound cards of the machine.
testing::RunResult list_devices(const AlsaConfig& config) {
  return run_process({.program = REV_BINARY,
                      .args = {"--devices"},
                      .set_env = {{"ALSA_CONFIG_PATH", config.path()}}})
      .value();
}

TEST(DevicesTest, ListsCapturePcmsWithTheDefaultFirst) {
  struct Case {
    const char* what;
    std::string config;
    std::string line;
  };
  // A hardware PCM on a card number that should not exist: `hint.show` puts it among the hints,
  // but it cannot be opened, so the list has to leave it out. The `closed` PCM below differs: it
  // exists and is only denied, so it stays in the list.
  const std::string no_card = "pcm.gone { type hw card 29 hint.show on }\n";
  // Opening it fails with EACCES whoever runs the test, root included.
  const std::string closed =
      "pcm.closed { type file slave.pcm { type null } file \"/dev/null\""
      " infile \"/proc/sys/vm/drop_caches\" hint.show on }\n";
  const std::string plugin = testing::plugin_type();
  // Quotes pass through three layers: the C++ literal writes `\\\"2\\\"`, the configuration then
  // holds `\"2\"`, ALSA reads the name as `"2"`, and the JSON line escapes it again. `Mic A` and
  // `mic a` are two devices, as names are compared without folding case.
  const Case cases[] = {
      {"default defined last is listed first; names are byte-exact",
       plugin + mic_pcm("USB 마이크 \\\"2\\\"") + mic_pcm("Mic A") + mic_pcm("default") +
           mic_pcm("mic a"),
       R"({"event":"input_devices","devices":[{"name":"default","isDefault":true},)"
       R"({"name":"USB 마이크 \"2\"","isDefault":false},{"name":"Mic A","isDefault":false},)"
       R"({"name":"mic a","isDefault":false}]})"},
      {"no default: nobody is the default, enumeration order kept",
       plugin + mic_pcm("zeta") + mic_pcm("alpha") + mic_pcm("Mid"),
       R"({"event":"input_devices","devices":[{"name":"zeta","isDefault":false},)"
       R"({"name":"alpha","isDefault":false},{"name":"Mid","isDefault":false}]})"},
      {"a default missing from the hints marks nothing",
       plugin + testing::pcm({.name = "default", .listed = false}) + mic_pcm("one"),
       R"({"event":"input_devices","devices":[{"name":"one","isDefault":false}]})"},
      {"names that are not UTF-8 and PCMs that cannot capture are left out",
       plugin + mic_pcm("bad\xff\xfe name") + no_card + mic_pcm("caf\xc3\xa9") + mic_pcm("default"),
       R"({"event":"input_devices","devices":[{"name":"default","isDefault":true},)"
       R"({"name":"café","isDefault":false}]})"},
      {"a device closed to this user is still listed", closed,
       R"({"event":"input_devices","devices":[{"name":"closed","isDefault":false}]})"},
      {"PCMs the configuration routes to JACK are not opened (libjack would print)",
       "pcm.jack { type jack capture_ports { 0 system:capture_1 } hint.show on }\n"
       "pcm.viajack { type plug slave.pcm \"jack\" hint.show on }\n"
       "pcm.inline { type plug slave.pcm { type jack capture_ports { 0 a:b } } hint.show on }\n" +
           plugin + mic_pcm("mic"),
       R"({"event":"input_devices","devices":[{"name":"mic","isDefault":false}]})"},
      {"ALSA's null device and what leads only to it are no microphones",
       "pcm.null { type null hint.show on }\n"
       "pcm.tonull { type plug slave.pcm \"null\" hint.show on }\n" +
           plugin + mic_pcm("mic"),
       R"({"event":"input_devices","devices":[{"name":"mic","isDefault":false}]})"},
      {"no PCMs at all", "", R"({"event":"input_devices","devices":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlsaConfig config(c.config);
    const auto run = list_devices(config);
    EXPECT_EQ(run.status, (ExitStatus{0, {}}));
    EXPECT_EQ(run.out, c.line + "\n");
    // libasound prints failed opens to stderr by default, so an empty stderr also shows that the
    // probing of unusable PCMs stays silent.
    EXPECT_EQ(run.err, "");
  }
}

TEST(DevicesTest, APcmThatWaitsInItsOpenIsLeftOut) {
  // A file PCM reading a pipe nobody writes to waits in its open.
  AlsaConfig config;
  // The pipe lives in the configuration's own directory, so the object is created first and its
  // text written once the path is known.
  const std::string fifo = config.dir().file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  config.write("pcm.fifo { type file slave.pcm { type null } file \"/dev/null\" infile \"" + fifo +
               "\" hint.show on }\n" + testing::plugin_type() + mic_pcm("default"));
  // The call has to return although one open never finishes, and the PCM defined after the blocked
  // one must still be found.
  const auto run = list_devices(config);
  EXPECT_EQ(run.status, (ExitStatus{0, {}}));
  // The newline stands in a literal of its own because a raw string would keep the backslash and
  // the n.
  EXPECT_EQ(run.out,
            R"({"event":"input_devices","devices":[{"name":"default","isDefault":true}]})" "\n");
}

}  // namespace
}  // namespace rev
