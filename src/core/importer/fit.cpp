#include "importer/fit.h"

#include <math.h>
#include <soxr.h>

#include <new>

double fit_amplitude(double dbfs)
{
    return pow(10.0, dbfs / 20.0);
}

void fit_trim_range(const std::vector<double> &samples, double threshold, size_t *first, size_t *end)
{
    size_t i = 0;
    while (i < samples.size() && fabs(samples[i]) < threshold)
        ++i;
    size_t j = samples.size();
    while (j > i && fabs(samples[j - 1]) < threshold)
        --j;
    *first = i;
    *end = j;
}

void fit_normalize(std::vector<double> &samples, double peak)
{
    double largest = 0.0;
    for (double s : samples)
        largest = fmax(largest, fabs(s));
    if (largest == 0.0)
        return;
    const double gain = peak / largest;
    for (double &s : samples)
        s *= gain;
}

size_t fit_resampled_length(size_t frames, uint32_t from, uint32_t to)
{
    if (from == to || frames == 0)
        return frames;
    // The resampler's own reckoning for a whole input: its length over the ratio of input
    // to output rate, in double precision, rounded half up. The same expression gives the
    // same rounding where the exact quotient ends in one half.
    const double ratio = static_cast<double>(from) / to;
    return static_cast<size_t>(static_cast<double>(frames) / ratio + 0.5);
}

bool fit_resample(std::vector<double> &samples, uint32_t from, uint32_t to)
{
    if (from == to || samples.empty())
        return true;
    // One frame more than the exact ratio asks for; soxr says how many it gave.
    const size_t capacity = static_cast<size_t>(ceil(static_cast<double>(samples.size()) * to / from)) + 1;
    std::vector<double> out;
    try {
        out.resize(capacity);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    const soxr_error_t error = soxr_oneshot(from, to, 1, samples.data(), samples.size(), nullptr, out.data(),
                                            out.size(), &done, &io, &quality, nullptr);
    if (error)
        return false;
    out.resize(done);
    samples.swap(out);
    return true;
}
