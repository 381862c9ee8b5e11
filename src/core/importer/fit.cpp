#include "importer/fit.h"

#include <math.h>
#include <soxr.h>

#include <new>

namespace {

// Samples between two looks at the cancel request: well under a millisecond of work.
constexpr size_t kPieceFrames = 65536;

bool stopped(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

// Whether the scan at index i is to look at the cancel request (and it is set).
bool stoppedAt(size_t i, const std::atomic<bool> *cancel)
{
    return i % kPieceFrames == 0 && stopped(cancel);
}

} // namespace

double fit_amplitude(double dbfs)
{
    return pow(10.0, dbfs / 20.0);
}

ImporterResult fit_trim_range(const double *samples, size_t count, double threshold, size_t *first, size_t *end,
                              const std::atomic<bool> *cancel)
{
    size_t i = 0;
    for (; i < count && fabs(samples[i]) < threshold; ++i) {
        if (stoppedAt(i, cancel))
            return IMPORTER_ERROR_CANCELLED;
    }
    size_t j = count;
    for (; j > i && fabs(samples[j - 1]) < threshold; --j) {
        if (stoppedAt(j, cancel))
            return IMPORTER_ERROR_CANCELLED;
    }
    *first = i;
    *end = j;
    return IMPORTER_OK;
}

ImporterResult fit_normalize(double *samples, size_t count, double peak, const std::atomic<bool> *cancel)
{
    double largest = 0.0;
    for (size_t i = 0; i < count; ++i) {
        if (stoppedAt(i, cancel))
            return IMPORTER_ERROR_CANCELLED;
        largest = fmax(largest, fabs(samples[i]));
    }
    if (largest == 0.0)
        return IMPORTER_OK;
    const double gain = peak / largest;
    for (size_t i = 0; i < count; ++i) {
        if (stoppedAt(i, cancel))
            return IMPORTER_ERROR_CANCELLED;
        samples[i] *= gain;
    }
    return IMPORTER_OK;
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

uint64_t fit_resampled_frames(uint64_t frames, uint32_t from, uint32_t to)
{
    // One frame more than the exact ratio asks for; the resampler says how many it gave.
    return (frames * to + from - 1) / from + 1;
}

ImporterResult fit_resample(const double *samples, size_t count, uint32_t from, uint32_t to, std::vector<double> *out,
                            const std::atomic<bool> *cancel)
{
    const size_t capacity = static_cast<size_t>(fit_resampled_frames(count, from, to));
    // Room for every frame is reserved at once, but taken (and its pages touched) only a
    // piece ahead of the resampler, so that a stop does not wait for it.
    const size_t room = static_cast<size_t>(fit_resampled_frames(kPieceFrames, from, to));
    out->clear();
    // Before the resampler designs its filter, which takes a while for a large ratio.
    if (stopped(cancel))
        return IMPORTER_ERROR_CANCELLED;
    try {
        out->reserve(capacity);
    } catch (const std::bad_alloc &) {
        return IMPORTER_ERROR_MEMORY;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(from, to, 1, &error, &io, &quality, nullptr);
    if (!resampler)
        return IMPORTER_ERROR_MEMORY;
    // A piece at a time, then with no input, which drains what the resampler holds;
    // the output ends early only where the room for it does.
    ImporterResult result = IMPORTER_OK;
    size_t taken = 0;
    size_t made = 0;
    while (made < capacity) {
        if (stopped(cancel)) {
            result = IMPORTER_ERROR_CANCELLED;
            break;
        }
        out->resize(capacity - made < room ? capacity : made + room);
        const bool last = taken == count;
        const size_t piece = last ? 0 : (count - taken < kPieceFrames ? count - taken : kPieceFrames);
        size_t used = 0;
        size_t done = 0;
        error = soxr_process(resampler, last ? nullptr : samples + taken, piece, &used, out->data() + made,
                             out->size() - made, &done);
        if (error) {
            result = IMPORTER_ERROR_MEMORY;
            break;
        }
        taken += used;
        made += done;
        if (last && done == 0)
            break;
    }
    soxr_delete(resampler);
    out->resize(made);
    return result;
}
