// The log line of the capture gain control's changes.
#ifndef REV_CAPTURE_GAIN_LOG_H_
#define REV_CAPTURE_GAIN_LOG_H_

#include "agc/agc.h"

namespace rev {

// Writes "input gain {:+.1} dB (voice {:.4}, noise {:.4})" (an absent
// estimate shows as 0) when the gain, in dB and floored at 1e-6, has moved at
// least 3 dB from `last_db`, and then sets `last_db` to it. The caller starts
// `last_db` at 0.0 for each new Agc. A NaN difference logs nothing.
void log_gain_if_changed(const audio::Agc& agc, float& last_db);

}  // namespace rev

#endif  // REV_CAPTURE_GAIN_LOG_H_
