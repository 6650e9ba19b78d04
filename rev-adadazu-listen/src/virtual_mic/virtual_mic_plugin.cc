// A libasound capture plugin for virtual microphones: rev-adadazu-listen's
// --replay device and the tests' microphones. Loaded by libasound from the
// ALSA configuration they write:
//
//   pcm_type.revtest { lib "/path/to/librev_virtual_mic.so" }
//   pcm.mic {
//     type revtest
//     format "S16_LE"          # or several: "S16_LE,S32_LE"
//     rate 48000               # or rate_min / rate_max
//     channels 2               # or channels_min / channels_max
//     source "/path/raw"       # interleaved frames in the stream's format
//     wav "/path/file.wav"     # or a sound file that libsndfile reads: played as
//                              # S16_LE at the file's own rate and channel count
//                              # (format, rate and channels may then be left out)
//     at_end "stall"           # "stall" (deliver nothing more), "silence",
//                              # or "fail" (the device goes away)
//     fail_file "/path/f"      # appears: the device goes away (file removed)
//     xrun_file "/path/x"      # appears: one overrun (file removed)
//     away_file "/path/a"      # while it exists, the sound server behind the
//                              # device is away: see below
//     error_file "/path/e"     # while it exists, every wake carries POLLERR
//                              # and nothing comes to read: see below
//     played_file "/path/p"    # made once the source's last frame has been
//                              # read, by however slow a reader
//     start_delay_ms 20000     # starting the stream takes this long
//     open_delay_ms 300        # opening the PCM takes this long
//     lock "/path/lock"        # one open at a time, as a sound card's own
//                              # device: another open fails with EBUSY
//                              # while one holds this file's lock
//     epoch_file "/path/e"     # plays in step with every microphone of the
//                              # same file, as one voice heard by several
//                              # microphones: a stream starts where the
//                              # source is at that moment, counted from the
//                              # first start (which writes the file)
//     unpaced true             # deliver as fast as the reader reads
//     short_reads 100          # every other read gets at most 100 frames
//   }
//
// The stream runs in real time: a period timer drives the PCM's poll
// descriptor and the hardware position follows the monotonic clock, so the
// source is delivered at its own pace. Unpaced, the device always holds a
// full buffer, as ALSA's null device does. A stream whose device went away
// reports an overrun and refuses to prepare or start again (ENODEV), as a
// pulled-out USB microphone does; a new open works again. While the away
// file exists, a running stream overruns at every look although prepare
// and start still succeed, as PipeWire's plugin does once its daemon died,
// and an open fails with EHOSTDOWN; once the file is gone, a new open
// works again. While the error file exists, the stream stays running but
// its hardware position stands still and every wake reports POLLERR, as a
// plugin whose server stalled with an error; once the file is gone the
// position follows the clock again (a stall longer than the buffer is an
// overrun).
// libasound's headers declare a plugin's version symbol the way a shared
// object needs only when PIC is defined.
#ifndef PIC
#define PIC 1
#endif
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

enum class AtEnd { kStall, kSilence, kFail };

struct TestPcm {
  snd_pcm_ioplug_t io{};
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
  std::vector<unsigned> formats;
  unsigned rate_min = 0, rate_max = 0, channels_min = 0, channels_max = 0;
  std::vector<char> source;
  AtEnd at_end = AtEnd::kStall;
  std::string fail_file, xrun_file, away_file, error_file, played_file;
  unsigned start_delay_ms = 0;
  unsigned open_delay_ms = 0;
  std::string lock_file;
  std::string epoch_file;
  bool unpaced = false;
  unsigned short_reads = 0;     // frames of every other read; 0: reads are whole
  int timer_fd = -1;
  int lock_fd = -1;

  uint64_t source_pos = 0;      // bytes of the source delivered so far
  int64_t start_ns = 0;         // when the current run started
  uint64_t run_delivered = 0;   // frames delivered in the current run
  uint64_t hw_pos = 0;          // the hardware position last reported in this run
  bool gone = false;            // the device went away
  uint64_t reads = 0;           // reads served so far
  bool cut_short = false;       // the current read was cut short
};

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool take_file(const std::string& path) {
  return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool file_exists(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

size_t frame_bytes(const TestPcm* t) {
  return static_cast<size_t>(snd_pcm_format_physical_width(t->io.format)) / 8 * t->io.channels;
}

// Frames the device has produced in this run.
uint64_t produced(const TestPcm* t) {
  const auto elapsed = static_cast<uint64_t>(now_ns() - t->start_ns);
  uint64_t frames = t->unpaced ? t->io.appl_ptr + t->io.buffer_size
                               : elapsed * t->io.rate / 1000000000;
  if (t->at_end != AtEnd::kSilence) {
    const uint64_t left = (t->source.size() - t->source_pos) / frame_bytes(t);
    const uint64_t limit = t->run_delivered + left;
    if (frames > limit) {
      if (t->at_end == AtEnd::kFail) return UINT64_MAX;
      frames = limit;
    }
  }
  return frames;
}

// The shared epoch of microphones that play in step, in CLOCK_MONOTONIC
// nanoseconds: the file's, or `now` written to it by the first to ask.
int64_t epoch_ns(const std::string& path, int64_t now) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string text = std::to_string(now) + "\n";
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    ::close(fd);
    if (wrote == static_cast<ssize_t>(text.size())) return now;
  }
  // Another stream made it; it may still be writing.
  for (int tries = 0; tries < 100; ++tries) {
    std::ifstream in(path);
    int64_t epoch = 0;
    if (in >> epoch && in.peek() == '\n') return epoch;
    ::usleep(1000);
  }
  return now;
}

int test_start(snd_pcm_ioplug_t* io) {
  auto* t = static_cast<TestPcm*>(io->private_data);
  if (t->gone) return -ENODEV;
  if (t->start_delay_ms > 0) ::usleep(static_cast<useconds_t>(t->start_delay_ms) * 1000);
  t->start_ns = now_ns();
  t->run_delivered = 0;
  t->hw_pos = 0;
  if (!t->epoch_file.empty()) {
    const int64_t since = std::max<int64_t>(t->start_ns - epoch_ns(t->epoch_file, t->start_ns), 0);
    const uint64_t frames = static_cast<uint64_t>(since) * io->rate / 1000000000;
    t->source_pos = std::min<uint64_t>(frames * frame_bytes(t), t->source.size());
  }
  // Unpaced, the descriptor is always ready.
  const int64_t period_ns =
      t->unpaced ? 1000
                 : (static_cast<int64_t>(io->period_size) * 1000000000 + io->rate - 1) / io->rate;
  itimerspec spec{};
  spec.it_value.tv_sec = period_ns / 1000000000;
  spec.it_value.tv_nsec = period_ns % 1000000000;
  spec.it_interval = spec.it_value;
  timerfd_settime(t->timer_fd, 0, &spec, nullptr);
  return 0;
}

int test_stop(snd_pcm_ioplug_t* io) {
  auto* t = static_cast<TestPcm*>(io->private_data);
  itimerspec off{};
  timerfd_settime(t->timer_fd, 0, &off, nullptr);
  return 0;
}

int test_prepare(snd_pcm_ioplug_t* io) {
  auto* t = static_cast<TestPcm*>(io->private_data);
  if (t->gone) return -ENODEV;
  t->run_delivered = 0;
  t->hw_pos = 0;
  return 0;
}

snd_pcm_sframes_t test_pointer(snd_pcm_ioplug_t* io) {
  auto* t = static_cast<TestPcm*>(io->private_data);
  if (t->gone) return -EPIPE;
  if (take_file(t->fail_file)) {
    t->gone = true;
    return -EPIPE;
  }
  if (take_file(t->xrun_file)) return -EPIPE;
  if (file_exists(t->away_file)) return -EPIPE;
  if (file_exists(t->error_file)) return static_cast<snd_pcm_sframes_t>(t->hw_pos);
  const uint64_t frames = produced(t);
  if (frames == UINT64_MAX) {
    t->gone = true;
    return -EPIPE;
  }
  if (frames - io->appl_ptr > io->buffer_size) return -EPIPE;  // overrun
  t->hw_pos = frames;
  return static_cast<snd_pcm_sframes_t>(frames);
}

snd_pcm_sframes_t test_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  auto* t = static_cast<TestPcm*>(io->private_data);
  // A read the device cut short ends with what it got: libasound asks for
  // the rest at once and takes EAGAIN as the end of the read.
  if (t->cut_short) {
    t->cut_short = false;
    return -EAGAIN;
  }
  if (t->short_reads > 0 && t->reads++ % 2 == 1 && size > t->short_reads) {
    size = t->short_reads;
    t->cut_short = true;
  }
  const size_t fb = frame_bytes(t);
  char* dst = static_cast<char*>(areas[0].addr) + areas[0].first / 8 + offset * fb;
  const size_t want = size * fb;
  const size_t have = std::min(want, t->source.size() - t->source_pos);
  if (have > 0) std::memcpy(dst, t->source.data() + t->source_pos, have);
  t->source_pos += have;
  if (have < want) {
    snd_pcm_format_set_silence(io->format, dst + have,
                               static_cast<unsigned>((want - have) * 8 /
                                                     snd_pcm_format_physical_width(io->format)));
  }
  t->run_delivered += size;
  if (!t->played_file.empty() && t->source_pos >= t->source.size()) {
    const int fd = ::open(t->played_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    t->played_file.clear();  // once
  }
  return static_cast<snd_pcm_sframes_t>(size);
}

int test_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                      unsigned short* revents) {
  auto* t = static_cast<TestPcm*>(io->private_data);
  uint64_t ticks = 0;
  *revents = 0;
  if (nfds >= 1 && (pfd[0].revents & POLLIN) != 0) {
    while (::read(pfd[0].fd, &ticks, sizeof ticks) < 0 && errno == EINTR) {
    }
    *revents = file_exists(t->error_file) ? POLLERR : POLLIN;
  }
  return 0;
}

void free_pcm(TestPcm* t) {
  if (t->timer_fd >= 0) ::close(t->timer_fd);
  if (t->lock_fd >= 0) ::close(t->lock_fd);  // lets the next open have the device
  delete t;
}

int test_close(snd_pcm_ioplug_t* io) {
  free_pcm(static_cast<TestPcm*>(io->private_data));
  return 0;
}

// Takes the device for this open, as a sound card's own device allows one
// open at a time; -EBUSY while another open has it.
int take_device(TestPcm* t) {
  if (t->lock_file.empty()) return 0;
  t->lock_fd = ::open(t->lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (t->lock_fd < 0) return -errno;
  if (::flock(t->lock_fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? -EBUSY : -errno;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = test_start;
  c.stop = test_stop;
  c.pointer = test_pointer;
  c.transfer = test_transfer;
  c.close = test_close;
  c.prepare = test_prepare;
  c.poll_revents = test_poll_revents;
  return c;
}();

int read_int(snd_config_t* n, unsigned& out) {
  long v = 0;
  if (snd_config_get_integer(n, &v) < 0 || v <= 0) return -EINVAL;
  out = static_cast<unsigned>(v);
  return 0;
}

int read_string(snd_config_t* n, std::string& out) {
  const char* s = nullptr;
  if (snd_config_get_string(n, &s) < 0) return -EINVAL;
  out = s;
  return 0;
}

// Reads a sound file as interleaved S16_LE frames into t->source and gives
// the stream the file's rate and channel count unless the configuration set
// them. Samples are read as floats, which libsndfile scales to full range
// for every format (floating-point files read as integers are not scaled).
int load_wav(TestPcm* t, const std::string& path, std::string& formats) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return -ENOENT;
  std::vector<float> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  if (got <= 0 || info.channels <= 0 || info.samplerate <= 0) return -EINVAL;
  samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  std::vector<int16_t> frames(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const float v = std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f;
    frames[i] = static_cast<int16_t>(std::lrint(v));
  }
  t->source.resize(frames.size() * sizeof(int16_t));
  std::memcpy(t->source.data(), frames.data(), t->source.size());
  if (formats.empty()) formats = "S16_LE";
  if (formats != "S16_LE") return -EINVAL;
  if (t->rate_min == 0) t->rate_min = t->rate_max = static_cast<unsigned>(info.samplerate);
  if (t->channels_min == 0) t->channels_min = t->channels_max = static_cast<unsigned>(info.channels);
  return 0;
}

int parse(TestPcm* t, snd_config_t* conf) {
  snd_config_iterator_t i, next;
  std::string formats, source, at_end, wav;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string key = id;
    int err = 0;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "format") err = read_string(n, formats);
    else if (key == "rate") { err = read_int(n, t->rate_min); t->rate_max = t->rate_min; }
    else if (key == "rate_min") err = read_int(n, t->rate_min);
    else if (key == "rate_max") err = read_int(n, t->rate_max);
    else if (key == "channels") { err = read_int(n, t->channels_min); t->channels_max = t->channels_min; }
    else if (key == "channels_min") err = read_int(n, t->channels_min);
    else if (key == "channels_max") err = read_int(n, t->channels_max);
    else if (key == "source") err = read_string(n, source);
    else if (key == "wav") err = read_string(n, wav);
    else if (key == "at_end") err = read_string(n, at_end);
    else if (key == "fail_file") err = read_string(n, t->fail_file);
    else if (key == "xrun_file") err = read_string(n, t->xrun_file);
    else if (key == "away_file") err = read_string(n, t->away_file);
    else if (key == "error_file") err = read_string(n, t->error_file);
    else if (key == "played_file") err = read_string(n, t->played_file);
    else if (key == "start_delay_ms") err = read_int(n, t->start_delay_ms);
    else if (key == "open_delay_ms") err = read_int(n, t->open_delay_ms);
    else if (key == "lock") err = read_string(n, t->lock_file);
    else if (key == "epoch_file") err = read_string(n, t->epoch_file);
    else if (key == "short_reads") err = read_int(n, t->short_reads);
    else if (key == "unpaced") {
      err = snd_config_get_bool(n);
      if (err >= 0) t->unpaced = err != 0;
    }
    else err = -EINVAL;
    if (err < 0) return err;
  }
  if (!wav.empty()) {
    if (!source.empty()) return -EINVAL;
    if (int err = load_wav(t, wav, formats); err < 0) return err;
  }
  size_t start = 0;
  while (start < formats.size()) {
    size_t end = formats.find(',', start);
    if (end == std::string::npos) end = formats.size();
    const snd_pcm_format_t f = snd_pcm_format_value(formats.substr(start, end - start).c_str());
    if (f == SND_PCM_FORMAT_UNKNOWN) return -EINVAL;
    t->formats.push_back(static_cast<unsigned>(f));
    start = end + 1;
  }
  if (t->formats.empty() || t->rate_min == 0 || t->rate_max < t->rate_min ||
      t->channels_min == 0 || t->channels_max < t->channels_min) {
    return -EINVAL;
  }
  if (at_end == "silence") t->at_end = AtEnd::kSilence;
  else if (at_end == "fail") t->at_end = AtEnd::kFail;
  else if (!at_end.empty() && at_end != "stall") return -EINVAL;
  if (!source.empty()) {
    // In one read: sources of a minute or more are opened often.
    std::ifstream in(source, std::ios::binary | std::ios::ate);
    if (!in) return -ENOENT;
    t->source.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(t->source.data(), static_cast<std::streamsize>(t->source.size()));
  }
  return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(revtest) {
  (void)root;
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
  auto* t = new TestPcm;
  if (int err = parse(t, conf); err < 0) {
    delete t;
    return err;
  }
  if (t->open_delay_ms > 0) ::usleep(static_cast<useconds_t>(t->open_delay_ms) * 1000);
  if (file_exists(t->away_file)) {
    free_pcm(t);
    return -EHOSTDOWN;
  }
  if (int err = take_device(t); err < 0) {
    free_pcm(t);
    return err;
  }
  t->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (t->timer_fd < 0) {
    const int err = -errno;
    free_pcm(t);
    return err;
  }
  t->io.version = SND_PCM_IOPLUG_VERSION;
  t->io.name = "rev test microphone";
  t->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
  t->io.poll_fd = t->timer_fd;
  t->io.poll_events = POLLIN;
  t->io.mmap_rw = 0;
  t->io.callback = &kCallbacks;
  t->io.private_data = t;
  if (int err = snd_pcm_ioplug_create(&t->io, name, stream, mode); err < 0) {
    free_pcm(t);
    return err;
  }
  const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  int err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  if (err >= 0) {
    err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_FORMAT,
                                        static_cast<unsigned>(t->formats.size()), t->formats.data());
  }
  if (err >= 0) {
    err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_CHANNELS, t->channels_min,
                                          t->channels_max);
  }
  if (err >= 0) {
    err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_RATE, t->rate_min, t->rate_max);
  }
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 16, 1 << 20);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
  if (err < 0) {
    snd_pcm_ioplug_delete(&t->io);
    return err;
  }
  *pcmp = t->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(revtest)

}  // extern "C"
