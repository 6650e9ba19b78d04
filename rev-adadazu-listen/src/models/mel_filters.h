// The mel filterbank a converted model carries.
#ifndef REV_ADADAZU_LISTEN_MODELS_MEL_FILTERS_H_
#define REV_ADADAZU_LISTEN_MODELS_MEL_FILTERS_H_

#include <vector>

namespace rev::models {

// The triangular mel filterbank of the Slaney auditory toolbox (linear
// below 1 kHz, logarithmic above, each band scaled to unit area), from 0 Hz
// to the Nyquist frequency: n_mels rows of n_fft / 2 + 1 weights, row-major,
// computed in double precision and rounded to float as the reference
// implementation rounds them. Whisper models use n_mels 80 or 128 with
// sample_rate 16000 and n_fft 400.
std::vector<float> slaney_mel_filters(int n_mels, int sample_rate = 16000, int n_fft = 400);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_MEL_FILTERS_H_
