// The fitting steps on one channel of samples, full scale 1.0 (inside the importer).
#ifndef VORLANE_IMPORTER_FIT_H
#define VORLANE_IMPORTER_FIT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// A level in dBFS as an amplitude, full scale 1.0.
double fit_amplitude(double dbfs);

// The frames from the first to the last one whose magnitude reaches `threshold`
// ([first, end)); an empty range when none does.
void fit_trim_range(const std::vector<double> &samples, double threshold, size_t *first, size_t *end);

// Scales the samples so that their largest magnitude is `peak`; silence stays silence.
void fit_normalize(std::vector<double> &samples, double peak);

// Resamples from one rate to another (high quality, linear phase); false when the
// resampler fails or memory runs out.
bool fit_resample(std::vector<double> &samples, uint32_t from, uint32_t to);

// The frames fit_resample makes of `frames` frames.
size_t fit_resampled_length(size_t frames, uint32_t from, uint32_t to);

#endif
