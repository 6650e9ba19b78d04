// ALSA configuration text for test microphones of the test PCM plugin
// (rev-adadazu-listen/src/virtual_mic/virtual_mic_plugin.cc; REV_TEST_PCM_PLUGIN is
// its path).
#ifndef REV_TESTS_SUPPORT_TEST_MICS_H_
#define REV_TESTS_SUPPORT_TEST_MICS_H_

#include <string>

namespace rev::testing {

struct TestMic {
  std::string name;
  std::string format = "S16_LE";  // one ALSA format name, or several with commas
  unsigned rate = 48000;
  unsigned channels = 2;
  std::string ranges;     // e.g. "rate_min 8000 rate_max 96000"; replaces rate and channels
  std::string source;     // raw interleaved frames; none: the device stays silent
  std::string at_end;     // "stall" (default), "silence" or "fail"
  std::string fail_file;  // the device goes away when this file appears
  std::string xrun_file;  // one overrun when this file appears
  std::string away_file;  // while it exists, the sound server is away
  std::string error_file;  // while it exists, wakes carry POLLERR and nothing to read
  unsigned start_delay_ms = 0;  // starting the stream takes this long
  unsigned open_delay_ms = 0;   // opening the PCM takes this long
  std::string lock;       // one open at a time (EBUSY for another) by this lock file
  bool unpaced = false;   // delivers as fast as it is read, as ALSA's null device
  unsigned short_reads = 0;  // every other read gets at most this many frames
  std::string epoch_file;  // plays in step with the microphones of the same file
  bool listed = true;     // shown in the device-name hints
};

inline std::string plugin_type() {
  return std::string("pcm_type.revtest { lib \"") + REV_TEST_PCM_PLUGIN + "\" }\n";
}

inline std::string pcm(const TestMic& m) {
  std::string text = "pcm.\"" + m.name + "\" { type revtest format \"" + m.format + "\" ";
  text += m.ranges.empty()
              ? "rate " + std::to_string(m.rate) + " channels " + std::to_string(m.channels)
              : m.ranges;
  if (!m.source.empty()) text += " source \"" + m.source + "\"";
  if (!m.at_end.empty()) text += " at_end \"" + m.at_end + "\"";
  if (!m.fail_file.empty()) text += " fail_file \"" + m.fail_file + "\"";
  if (!m.xrun_file.empty()) text += " xrun_file \"" + m.xrun_file + "\"";
  if (!m.away_file.empty()) text += " away_file \"" + m.away_file + "\"";
  if (!m.error_file.empty()) text += " error_file \"" + m.error_file + "\"";
  if (m.start_delay_ms > 0) text += " start_delay_ms " + std::to_string(m.start_delay_ms);
  if (m.open_delay_ms > 0) text += " open_delay_ms " + std::to_string(m.open_delay_ms);
  if (!m.lock.empty()) text += " lock \"" + m.lock + "\"";
  if (m.unpaced) text += " unpaced true";
  if (m.short_reads > 0) text += " short_reads " + std::to_string(m.short_reads);
  if (!m.epoch_file.empty()) text += " epoch_file \"" + m.epoch_file + "\"";
  if (m.listed) text += " hint.show on";
  return text + " }\n";
}

// "default" as another name for the given PCM.
inline std::string default_is(const std::string& name) {
  return "pcm.default \"" + name + "\"\n";
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_TEST_MICS_H_
