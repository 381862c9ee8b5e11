// The fitting steps on one channel of samples, full scale 1.0 (inside the importer).
// Each looks at the cancel request (may be null) every few milliseconds of work. They
// end with IMPORTER_OK, IMPORTER_ERROR_CANCELLED (the output is then incomplete) or
// IMPORTER_ERROR_MEMORY (the resampler failed, or memory ran out).
#ifndef VORLANE_IMPORTER_FIT_H
#define VORLANE_IMPORTER_FIT_H

#include "importer/importer.h"

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

// A level in dBFS as an amplitude, full scale 1.0.
double fit_amplitude(double dbfs);

// The frames from the first to the last one whose magnitude reaches `threshold`
// ([first, end)); an empty range when none does.
ImporterResult fit_trim_range(const double *samples, size_t count, double threshold, size_t *first, size_t *end,
                              const std::atomic<bool> *cancel);

// Scales the samples so that their largest magnitude is `peak`; silence stays silence.
ImporterResult fit_normalize(double *samples, size_t count, double peak, const std::atomic<bool> *cancel);

// The most frames resampling `frames` frames from one rate to another gives.
uint64_t fit_resampled_frames(uint64_t frames, uint32_t from, uint32_t to);

// Resamples from one rate to another (high quality, linear phase) into out, a piece at
// a time.
ImporterResult fit_resample(const double *samples, size_t count, uint32_t from, uint32_t to, std::vector<double> *out,
                            const std::atomic<bool> *cancel);

// The frames fit_resample makes of `frames` frames.
size_t fit_resampled_length(size_t frames, uint32_t from, uint32_t to);

#endif
