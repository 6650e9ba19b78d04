// The recognition library's log output, routed into the process log.
#ifndef REV_MAIN_QUIET_LOGS_H_
#define REV_MAIN_QUIET_LOGS_H_

namespace rev {

// Registers the engine logger as the process-wide log sink (then only errors
// and warnings pass) and routes whisper.cpp's and ggml's log output to it.
void quiet_whisper_logs();

}  // namespace rev

#endif  // REV_MAIN_QUIET_LOGS_H_
