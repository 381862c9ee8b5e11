#include "receiver/demodulator.h"

#include "encoder/stream_func.h"
#include "receiver/receiver.h"
#include "signal/format.h"

#include <complex>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

using Phasor = std::complex<float>;

// One carrier period is one cycle of 8 frames; every cycle of a channel carries one
// symbol. A window's correlation with the carrier is a phasor whose angle is the
// cycle's phase and whose length its amplitude, whatever the gain or a DC offset: it
// finds the carrier's rate, the gaps, the start marks and the grid. The symbols of a
// block are then decided sample by sample (decodeCycles).
constexpr int kCycle = SignalCycleFrames;
constexpr double kPi = 3.14159265358979323846;
constexpr double kStreamRate = SignalStreamRate;
constexpr float kSampleScale = 1.0f / 32768;

const float kCos[kCycle] = {1, 0.70710678f, 0, -0.70710678f, -1, -0.70710678f, 0, 0.70710678f};
const float kSin[kCycle] = {0, 0.70710678f, 1, 0.70710678f, 0, -0.70710678f, -1, -0.70710678f};

// Channel info relative to a gap cycle (the plain sine at 16/24): the fundamental of the
// shaped carrier lies near 1.15 at 16/24 and near 0.29 at 4/24; this is between them.
constexpr float kAmplitudeThreshold = 0.5732f;
// A gap cycle's peak, after the output filter is undone, in a stream played at full level.
constexpr double kGapPeak = 21844.0 / 32768.0;
// Correlation of a window of one carrier period with amplitude A is 4 A long.
constexpr double kWindowGain = kCycle / 2.0;

// The quietest carrier taken for one (about -70 dB), the share of the louder channel
// below which a channel counts as silent, and the level named as too low (a fifth of the
// stream's own, with a margin for measuring).
constexpr float kCarrierFloor = 1e-3f;
constexpr double kSilentChannel = 0.1;
constexpr double kLowLevelCause = 0.19;
// Rates within this of 44100 Hz are played as they are; beyond it the signal is
// resampled before decoding, and beyond kRateMismatch the mismatch is named.
constexpr double kResampleTolerance = 2e-5;
constexpr double kRateMismatch = 0.01;
// A clock off by more than this (1000 ppm) is no sound card's drift but a resampling
// output: the sampler does not follow it.
constexpr double kClockOff = 1e-3;
// Noise beside the carrier (RMS over the carrier's RMS) above which data cycles start to
// be misread, and what the decided cycles miss beyond that noise when the highs of the
// signal were cut (a low-pass filter, a poor resampler).
constexpr double kNoiseCause = 0.15;
constexpr double kDistortionCause = 0.2;
constexpr double kDistortionOverNoise = 2.0;

// Finding the grid: windows of a gap agree with each other and with the reference.
constexpr int kGapRun = 12;
constexpr float kSteady = 0.3f;
constexpr float kGapLike = 0.35f;
constexpr float kStartMarkScore = 0.6f;
constexpr int kStartMarkMisses = 3;

constexpr uint8_t kBlockMarker = SignalBlockMarker;
constexpr int kHeaderBytes = SignalHeaderBytes;
constexpr int kDataBytes = SignalDataBytes;
constexpr int kHeaderCycles = SignalHeaderCycles;
constexpr int kDataCycles = SignalDataCycles;
constexpr int kFramingCycles = SignalFramingCycles;
constexpr int kCycleBytes = (kDataCycles * SignalBitsPerCycle + 7) / 8;

// The scan sees the signal through a window of this many frames, filled from the
// recording as the scan moves on; every look stays within kLookBack frames before and
// kLookAhead frames after the scan's position.
constexpr int64_t kWindowFrames = 1 << 17;
constexpr int64_t kLookBack = 256;
constexpr int64_t kLookAhead = 4096;

// The carrier is measured on the first steady stretch (the gap before an item is 1.8 s
// long) once it has ended, or over the seconds after its start when it goes on. Until
// such a stretch comes, the recording is held only this far back: blocks of an item
// whose gap was not recorded still decode, and a long silence costs no memory.
constexpr int64_t kMeasureFrames = 4 * SignalStreamRate;
constexpr int64_t kLongStretchCycles = 1000;
constexpr int64_t kSearchKeepFrames = 20 * SignalStreamRate;

// A channel whose gap phase lies nearer half a turn than none from where its own start
// mark puts it has its polarity inverted; one whose start marks come a frame after the
// other's, as measured to a few thousandths of a frame, is delayed: the sampler takes
// both channels on one clock.
constexpr double kInvertedLate = 2.0;
constexpr double kChannelDelay = 0.5;

// Once a gap as long as the one between two blocks has been seen, the signal has begun:
// from then to its last block, a stretch longer than a data block with its framing and
// gap that is neither gap nor block is a hole in the carrier (a block or more lost).
constexpr int64_t kStreamGapFrames = (SignalBlockGapCycles - kGapRun) * kCycle;
constexpr int64_t kHoleFrames = (kFramingCycles + kDataCycles + SignalBlockGapCycles) * kCycle;

Phasor correlate(const float *x, int64_t frames, int64_t n)
{
    if (n < 0 || n + kCycle > frames)
        return 0;
    float re = 0;
    float im = 0;
    for (int j = 0; j < kCycle; ++j) {
        re += x[n + j] * kCos[j];
        im -= x[n + j] * kSin[j];
    }
    return {re, im};
}

// The same over the recording's own samples, for the cycle of frames k * 8 ..: 0 where
// the recording does not hold the whole cycle.
Phasor cycleOf(const Recording &recording, int c, int64_t k)
{
    const int64_t n = k * kCycle;
    if (n < static_cast<int64_t>(recording.first) || n + kCycle > static_cast<int64_t>(recording.frames))
        return 0;
    float re = 0;
    float im = 0;
    for (int j = 0; j < kCycle; ++j) {
        const float v = recording_at(&recording, c, static_cast<uint64_t>(n + j)) * kSampleScale;
        re += v * kCos[j];
        im -= v * kSin[j];
    }
    return {re, im};
}

// A window that starts d frames later sees a steady carrier turned by d eighths of a turn.
Phasor turn(double frames) { return std::polar(1.0f, static_cast<float>(frames * kPi / 4)); }

struct Carrier {
    bool found;
    double ratio;   // carrier frequency over the one of the stream rate (1/8 of a frame)
    double level[2];
};

constexpr int64_t kSearchWindow = 64;

// One cycle over the one before it, on both channels: a steady carrier turns by the same
// angle every cycle.
struct Step {
    Phasor turn;
    float energy;
};

Step stepFrom(const Phasor z[2], const Phasor previous[2])
{
    return Step{z[0] * std::conj(previous[0]) + z[1] * std::conj(previous[1]),
                std::abs(z[0]) * std::abs(previous[0]) + std::abs(z[1]) * std::abs(previous[1])};
}

// The search for the steadiest stretch of cycles (a gap, or a run of one symbol), run
// over the cycles as they come: the last kSearchWindow steps in a ring, their running
// sums, and the best window so far.
struct CarrierSearch {
    int64_t firstCycle; // the first cycle the recording holds for the measurement
    int64_t next;       // the next cycle to take
    int64_t steps;      // steps taken
    Phasor previous[2];
    Step ring[kSearchWindow];
    std::complex<double> sum;
    double sumEnergy;
    std::complex<double> best;
    double bestEnergy;
    int64_t bestStart; // -1 while no window was steady
    int64_t firstSteady; // the first steady window's start, -1 before
    bool passed;       // the stretch of the best window has ended since
    bool done;         // enough was seen: the carrier is measured on cycles before next
};

void searchFrom(CarrierSearch *search, const Recording &recording, int64_t cycle)
{
    *search = CarrierSearch();
    search->firstCycle = cycle;
    search->next = cycle + 1;
    search->bestStart = -1;
    search->firstSteady = -1;
    search->previous[0] = cycleOf(recording, 0, cycle);
    search->previous[1] = cycleOf(recording, 1, cycle);
}

// Takes the cycles the recording holds now.
void searchOn(CarrierSearch *search, const Recording &recording)
{
    const int64_t cycles = static_cast<int64_t>(recording.frames) / kCycle;
    for (int64_t &k = search->next; k < cycles; ++k) {
        const Phasor z[2] = {cycleOf(recording, 0, k), cycleOf(recording, 1, k)};
        const Step now = stepFrom(z, search->previous);
        search->previous[0] = z[0];
        search->previous[1] = z[1];
        Step &slot = search->ring[k % kSearchWindow];
        const int64_t steps = ++search->steps;
        if (steps > kSearchWindow) {
            search->sum -= std::complex<double>(slot.turn);
            search->sumEnergy -= slot.energy;
        }
        slot = now;
        search->sum += std::complex<double>(now.turn);
        search->sumEnergy += now.energy;
        const bool steady = steps >= kSearchWindow && std::abs(search->sum) >= 0.9 * search->sumEnergy &&
                            search->sumEnergy > kSearchWindow * kCarrierFloor * kCarrierFloor;
        if (steady && std::abs(search->sum) > std::abs(search->best)) {
            search->best = search->sum;
            search->bestEnergy = search->sumEnergy;
            search->bestStart = k - kSearchWindow + 1;
            search->passed = false;
            if (search->firstSteady < 0)
                search->firstSteady = search->bestStart;
        } else if (!steady && search->bestStart >= 0) {
            search->passed = true;
        }
        // A stretch as long as a long gap between blocks is enough to measure on once it
        // has ended; else the seconds after the first steady window.
        if (search->bestStart >= 0 && ((search->passed && k - search->bestStart >= kLongStretchCycles) ||
                                       k - search->firstSteady >= kMeasureFrames / kCycle)) {
            search->done = true;
            ++k;
            return;
        }
    }
}

// The carrier's frequency from the steadiest stretch the search found: there each
// cycle's phasor is the last one turned by the same angle. The angle is read over
// growing distances so that a long gap gives it to a millionth. The phasors are worked
// out as they are needed, so that the recording needs no copy.
void measureCarrier(const CarrierSearch &search, const Recording &recording, Carrier *carrier)
{
    *carrier = Carrier{false, 1.0, {0, 0}};
    const int64_t first = search.firstCycle;
    const int64_t cycles = search.next;
    if (cycles - first < 2 * kSearchWindow || search.bestStart < 0)
        return;
    auto zc = [&](int c, int64_t k) { return cycleOf(recording, c, k); };
    auto step = [&](int64_t k) {
        const Phasor z[2] = {zc(0, k), zc(1, k)};
        const Phasor previous[2] = {zc(0, k - 1), zc(1, k - 1)};
        return stepFrom(z, previous);
    };
    double angle = std::arg(search.best);
    // Widen the stretch while its cycles keep turning by that angle.
    const Phasor expected = std::polar(1.0f, static_cast<float>(angle));
    auto consistent = [&](int64_t k) {
        const Step p = step(k);
        return p.energy > 0.5 * search.bestEnergy / kSearchWindow &&
               std::abs(std::arg(p.turn * std::conj(expected))) < 0.25f;
    };
    int64_t a = search.bestStart;
    int64_t b = search.bestStart + kSearchWindow;
    while (a > first + 1 && consistent(a - 1))
        a--;
    while (b < cycles && consistent(b))
        b++;
    a--; // step(a) compared cycle a with a - 1
    for (int64_t m = 8; 2 * m <= b - a; m *= 4) {
        std::complex<double> q = 0;
        for (int64_t k = a; k + m < b; ++k)
            for (int c = 0; c < 2; ++c)
                q += std::complex<double>(zc(c, k + m) * std::conj(zc(c, k)));
        angle += std::arg(q * std::polar(1.0, -static_cast<double>(m) * angle)) / static_cast<double>(m);
    }
    for (int c = 0; c < 2; ++c) {
        double level = 0;
        for (int64_t k = a; k < b; ++k)
            level += std::abs(zc(c, k));
        carrier->level[c] = level / static_cast<double>(b - a);
    }
    carrier->found = true;
    carrier->ratio = 1.0 + angle / (2 * kPi);
}

// Where the walk over the signal is, kept between two runs: scanBlocks goes on from
// here when more of the recording has come.
enum WalkStep { WalkFindGap, WalkFollowGap, WalkDone };

struct Walk {
    int step;            // WalkStep
    int64_t n;           // the scan's position
    int misses;
    int64_t lastMiss;
    int64_t covered;     // where the last gap or block ends, once the signal has begun
    int64_t gapStart;    // the gap being followed began here (-1: after a miss)
    int64_t followFrom;  // where following the gap began
    Phasor previous[2];  // finding a gap: the last window of each channel
    int run;             // finding a gap: windows in a row that agreed
};

// What the scan decodes: the recording, moved onto the carrier's own grid (step
// recording frames per scan frame) when its clock is off, with the encoder's output
// filter undone, seen through a window that follows the scan.
struct Scan {
    const Recording *recording;
    double step;
    int64_t origin;      // the scan's first frame
    int64_t end;         // in the scan's frames, once the recording has ended; else beyond any
    int64_t available;   // scan frames that the recording holds now
    float *buffer[2];    // the window: frames base .. filled
    int64_t base;
    int64_t filled;
    bool counted[2];     // channels that carry a carrier
    float polarity[2];   // -1 for a channel found inverted at the block being decoded
    Phasor ref[2];       // a gap window, measured at frames congruent to refAt
    int64_t refAt;
    uint32_t blocks;
    uint32_t damagedBlocks;
    double levelSum[2];
    uint32_t swappedBlocks;
    uint32_t sameBlocks;
    uint32_t invertedBlocks[2];
    double delay;        // frames the right channel's start mark comes after the left's
    double delaySum;
    uint32_t delayedBlocks;
    double noiseSum;     // gap windows: squared residual beside the carrier, per sample
    double carrierSum;   // gap windows: the carrier's power
    double errorSum;     // decoded blocks: squared error of the decided cycles, per sample
    double errorSamples;
    Walk walk;
};

// The recording's sample at frame t of the scan (cubic, Catmull-Rom, between frames).
float recorded(const Scan &scan, int c, int64_t m)
{
    const Recording *r = scan.recording;
    if (scan.step == 1.0)
        return recording_at(r, c, static_cast<uint64_t>(m)) * kSampleScale;
    const double t = static_cast<double>(m) * scan.step;
    const uint64_t i = static_cast<uint64_t>(t);
    const float f = static_cast<float>(t - static_cast<double>(i));
    const float p0 = recording_at(r, c, i > 0 ? i - 1 : 0) * kSampleScale;
    const float p1 = recording_at(r, c, i) * kSampleScale;
    const float p2 = recording_at(r, c, i + 1) * kSampleScale;
    const float p3 = recording_at(r, c, i + 2) * kSampleScale;
    return p1 + 0.5f * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
}

// The scan frames that the recording's frames up to `frames` give: the interpolation of
// a frame between two looks two frames further.
int64_t scanFrames(double step, uint64_t frames)
{
    if (step == 1.0)
        return static_cast<int64_t>(frames);
    const int64_t count = static_cast<int64_t>((static_cast<double>(frames) - 3) / step);
    return count > 0 ? count : 0;
}

// Moves the window so that it holds the frames the scan may look at from n on, as far as
// the recording holds them. The encoder's output filter, y = 7/8 x + 1/8 of the last y,
// is undone on the way.
void follow(Scan *scan, int64_t n)
{
    const int64_t from = n - kLookBack > scan->origin ? n - kLookBack : scan->origin;
    const int64_t wanted = n + kLookAhead < scan->available ? n + kLookAhead : scan->available;
    if (from >= scan->base && wanted <= scan->filled)
        return;
    if (from < scan->base || from > scan->filled) {
        scan->base = from;
        scan->filled = from;
    } else if (wanted > scan->base + kWindowFrames) {
        // What the window holds from `from` on stays; the rest goes.
        for (int c = 0; c < 2; ++c)
            memmove(scan->buffer[c], scan->buffer[c] + (from - scan->base),
                    sizeof(float) * static_cast<size_t>(scan->filled - from));
        scan->base = from;
    }
    const int64_t last =
        scan->base + kWindowFrames < scan->available ? scan->base + kWindowFrames : scan->available;
    for (int c = 0; c < 2; ++c) {
        float previous = scan->filled > 0 ? recorded(*scan, c, scan->filled - 1) : 0;
        for (int64_t m = scan->filled; m < last; ++m) {
            const float x = recorded(*scan, c, m);
            scan->buffer[c][m - scan->base] = (8 * x - previous) / 7;
            previous = x;
        }
    }
    scan->filled = last > scan->filled ? last : scan->filled;
}

// Whether the recording holds all that a look from n may need, or holds all there is.
bool ready(const Scan &scan, int64_t n)
{
    return scan.available >= scan.end || n + kLookAhead + kCycle <= scan.available;
}

// The window's samples from frame n on; the caller keeps n within the signal.
const float *samplesAt(const Scan &scan, int c, int64_t n) { return scan.buffer[c] + (n - scan.base); }

Phasor window(const Scan &scan, int c, int64_t n)
{
    if (n < scan.origin || n + kCycle > scan.end)
        return 0;
    return correlate(samplesAt(scan, c, n), kCycle, 0);
}

// Samples between two frames, interpolated (cubic, Catmull-Rom): the grid of a recording
// need not fall on whole frames, and a quiet cycle is only told apart next to a loud one
// when its samples are taken where they were made.
struct Fraction {
    int64_t whole;
    float weight[4];
};

Fraction fraction(double t)
{
    Fraction f;
    f.whole = static_cast<int64_t>(floor(t));
    const float u = static_cast<float>(t - static_cast<double>(f.whole));
    f.weight[0] = 0.5f * u * (-1 + u * (2 - u));
    f.weight[1] = 1 + 0.5f * u * u * (-5 + 3 * u);
    f.weight[2] = 0.5f * u * (1 + u * (4 - 3 * u));
    f.weight[3] = 0.5f * u * u * (u - 1);
    return f;
}

// Multiplying a window that starts at t by this gives it relative to the gap: 1 for a
// gap cycle.
Phasor inverseRef(const Scan &scan, int c, double t)
{
    const Phasor r = scan.ref[c] * turn(t - static_cast<double>(scan.refAt));
    return std::conj(r) / std::norm(r);
}

bool gapLike(const Scan &scan, int64_t n)
{
    for (int c = 0; c < 2; ++c)
        if (scan.counted[c] &&
            std::abs(window(scan, c, n) * inverseRef(scan, c, static_cast<double>(n)) - 1.0f) > kGapLike)
            return false;
    return true;
}

// One window of the search for a gap: kGapRun windows in a row that agree with the one
// before. When they do, leaves the reference at the last of them and returns true.
bool gapWindow(Scan *scan, Walk *walk)
{
    const int64_t n = walk->n;
    bool steady = true;
    for (int c = 0; c < 2; ++c) {
        if (!scan->counted[c])
            continue;
        const Phasor z = window(*scan, c, n);
        if (std::abs(z) < kCarrierFloor || std::abs(z - walk->previous[c]) > kSteady * std::abs(z))
            steady = false;
        walk->previous[c] = z;
    }
    walk->run = steady ? walk->run + 1 : 0;
    if (walk->run < kGapRun)
        return false;
    for (int c = 0; c < 2; ++c) {
        scan->ref[c] = 0;
        for (int i = 0; i < 8; ++i)
            scan->ref[c] += window(*scan, c, n - i * kCycle) / 8.0f;
    }
    scan->refAt = n;
    return true;
}

// A gap cycle is the carrier alone: what its samples hold beside the carrier and a DC
// offset is noise.
void measureNoise(Scan *scan, const float *x, Phasor z)
{
    float mean = 0;
    for (int j = 0; j < kCycle; ++j)
        mean += x[j] / kCycle;
    float residual = 0;
    for (int j = 0; j < kCycle; ++j) {
        const float carrier = (z.real() * kCos[j] - z.imag() * kSin[j]) / (kCycle / 2);
        const float e = x[j] - mean - carrier;
        residual += e * e;
    }
    scan->noiseSum += residual / (kCycle - 3); // the mean and the carrier took three of eight
    scan->carrierSum += std::norm(z) / (2 * (kCycle / 2) * (kCycle / 2));
}

// One window of a gap being followed: false for the first window that is no gap cycle;
// else the reference is kept up to date (the carrier may drift).
bool followGapWindow(Scan *scan, int64_t n)
{
    if (!gapLike(*scan, n))
        return false;
    for (int c = 0; c < 2; ++c) {
        const Phasor z = window(*scan, c, n);
        scan->ref[c] = 0.9f * scan->ref[c] + 0.1f * z;
        if (scan->counted[c])
            measureNoise(scan, samplesAt(*scan, c, n), z);
    }
    return true;
}

// Between whole frames: a gap window that starts on the grid points at -90 degrees, one
// that starts t frames late t eighths of a turn further; t in -4..4.
double lateOf(Phasor gap)
{
    double late = (std::arg(gap) + kPi / 2) / (kPi / 4);
    return late - kCycle * floor(late / kCycle + 0.5);
}

// How much the window at s looks like the start mark after the gap, on channel `only`
// or (-1) on the counted channels together: 1 at the start mark itself.
float startMarkScore(const Scan &scan, int64_t s, int only)
{
    float score = 0;
    int counted = 0;
    for (int c = 0; c < 2; ++c) {
        if (!scan.counted[c] || (only >= 0 && c != only))
            continue;
        score -= (window(scan, c, s) * inverseRef(scan, c, static_cast<double>(s))).real();
        counted++;
    }
    return counted ? score / static_cast<float>(counted) : 0;
}

// The frame within a cycle of d where the start mark scores best.
int64_t bestStartMark(const Scan &scan, int64_t d, int only, float *bestScore)
{
    *bestScore = -1e30f;
    int64_t best = 0;
    for (int64_t s = d - kCycle; s <= d + kCycle; ++s) {
        const float score = startMarkScore(scan, s, only);
        if (score > *bestScore) {
            *bestScore = score;
            best = s;
        }
    }
    return best;
}

// The start mark is a gap cycle turned half a turn; the window that ends the gap holds
// part of it, so it starts within a cycle of that window. Channel info follows: both
// channels at phase 0, the left one low, the right one high. Each channel's own start
// mark tells its timing whatever its polarity: a channel whose gap is half a turn from
// where its own start mark puts it is inverted, one whose start mark comes later than
// the other's is delayed.
bool findStartMark(Scan *scan, int64_t d, double *start, bool *swap)
{
    float bestScore;
    const int64_t best = bestStartMark(*scan, d, -1, &bestScore);
    if (bestScore < kStartMarkScore)
        return false;
    float info[2] = {0, 0};
    double own[2] = {0, 0};
    Phasor gap = 0;
    for (int c = 0; c < 2; ++c) {
        if (!scan->counted[c])
            continue;
        const Phasor w = window(*scan, c, best + kCycle) * inverseRef(*scan, c, static_cast<double>(best + kCycle));
        if (w.real() < 0.1f || std::abs(w.imag()) > w.real())
            return false;
        info[c] = std::abs(w);
        float score;
        const int64_t mark = bestStartMark(*scan, d, c, &score);
        Phasor r = scan->ref[c] * turn(static_cast<double>(mark - scan->refAt));
        scan->polarity[c] = fabs(lateOf(r)) > kInvertedLate ? -1.0f : 1.0f;
        own[c] = static_cast<double>(mark) - lateOf(r * scan->polarity[c]);
        r = scan->ref[c] * turn(static_cast<double>(best - scan->refAt)) * scan->polarity[c];
        gap += r / std::abs(r);
    }
    scan->delay = scan->counted[0] && scan->counted[1] ? own[1] - own[0] : 0;
    *start = static_cast<double>(best) - lateOf(gap);
    // A channel alone tells its role by its level.
    if (scan->counted[0] && scan->counted[1])
        *swap = info[0] > info[1];
    else
        *swap = scan->counted[0] ? info[0] > kAmplitudeThreshold : info[1] < kAmplitudeThreshold;
    return true;
}

struct Decoded {
    uint8_t bytes[kCycleBytes + 1];
    float error;      // of the samples from the cycles decided, squared, at full level
    int sameSymbols;  // cycles whose two symbols are equal
};

// The samples of one cycle that starts at t, and the one before it, taken back to the
// encoder's scale: DC removed, divided by the gain that the gap shows.
void cycleSamples(const Scan &scan, int c, const Fraction &f, int64_t offset, float dc, float scale, float *u)
{
    const int64_t n = f.whole + offset - 1;
    for (int j = 0; j <= kCycle; ++j) {
        const int64_t i = n + j;
        if (i < scan.origin + 1 || i + 2 >= scan.end) {
            u[j] = 0;
            continue;
        }
        const float *x = samplesAt(scan, c, i);
        const float v = f.weight[0] * x[-1] + f.weight[1] * x[0] + f.weight[2] * x[1] + f.weight[3] * x[2];
        u[j] = (v - dc) * scale;
    }
}

// Decides the symbols of `cycles` data cycles of the block whose start mark starts at s,
// each channel by the candidate cycle nearest to its samples. The candidates come from
// the encoder's own cycle generator, continuing the cycle decided before: a phase step
// moves the samples on both sides of it, which would otherwise leak a loud cycle into
// the window of a quiet one. The last sample of a cycle waits for the next cycle's step.
// Left bits 0..2, right bits 3..5 of each 6-bit group, least significant first.
void decodeCycles(const Scan &scan, double s, bool swap, int cycles, Decoded *out)
{
    memset(out, 0, sizeof *out);
    const Fraction f = fraction(s);
    // Channel info ends the framing: its last sample and phase start the model.
    ChannelWave model[2];
    memset(model, 0, sizeof model);
    StreamFunc_MakeChannelInfo(model, 0);
    float dc[2] = {0, 0};
    float scale[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        if (!scan.counted[c])
            continue;
        for (int64_t i = f.whole - kCycle * 9; i < f.whole - kCycle; ++i)
            dc[c] += i >= scan.origin && i < scan.end ? *samplesAt(scan, c, i) / (8 * kCycle) : 0;
        scale[c] = scan.polarity[c] * static_cast<float>(kWindowGain * kGapPeak * 32768.0) / std::abs(scan.ref[c]);
    }
    uint32_t buffer = 0;
    int count = 0;
    int written = 0;
    for (int m = 0; m < cycles; ++m) {
        uint32_t symbols = 0;
        for (int role = 0; role < 2; ++role) {
            const int c = swap ? 1 - role : role;
            if (!scan.counted[c])
                continue;
            float u[kCycle + 1];
            cycleSamples(scan, c, f, kCycle * (kFramingCycles + m), dc[c], scale[c], u);
            float bestError = 1e30f;
            ChannelWave bestWave = model[role];
            uint32_t bestSymbol = 0;
            for (uint32_t symbol = 0; symbol < 8; ++symbol) {
                ChannelWave wave = model[role];
                wave.ring[StreamFuncRingFrames - 1] = model[role].ring[kCycle - 1];
                StreamFunc_GenerateSingleCycle(&wave, 0, static_cast<uint8_t>(symbol), 1);
                float error = 0;
                for (int j = 0; j < kCycle; ++j) {
                    const float e = u[j] - (j == 0 ? wave.ring[StreamFuncRingFrames - 1] : wave.ring[j - 1]);
                    error += e * e;
                }
                if (error < bestError) {
                    bestError = error;
                    bestWave = wave;
                    bestSymbol = symbol;
                }
            }
            model[role] = bestWave;
            out->error += bestError / (21844.0f * 21844.0f);
            symbols |= bestSymbol << (3 * role);
        }
        out->sameSymbols += (symbols & 7) == (symbols >> 3);
        buffer |= symbols << count;
        count += 6;
        while (count >= 8) {
            out->bytes[written++] = static_cast<uint8_t>(buffer);
            buffer >>= 8;
            count -= 8;
        }
    }
}

uint32_t littleEndian(const uint8_t *p, int n)
{
    uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

bool headerIntact(const uint8_t *bytes)
{
    return bytes[0] == kBlockMarker && signal_is_item_header(bytes + 1) &&
           StreamFunc_CalculateCrc16(bytes + 1, kHeaderBytes) == littleEndian(bytes + 1 + kHeaderBytes, SignalCrcBytes);
}

int popcount(uint32_t v)
{
    int n = 0;
    for (; v; v &= v - 1)
        n++;
    return n;
}

// One flipped data bit leaves an ECC syndrome in which each of the eleven bit pairs has
// exactly one bit set: the eight row pairs give the byte's index, three column pairs the
// bit's. Returns false for any other syndrome.
bool correctOneBit(uint8_t *data, uint32_t syndrome)
{
    const uint32_t rows = (syndrome & 0xFF) << 8 | ((syndrome >> 8) & 0xFF); // la7 lb7 .. la0 lb0
    const uint32_t third = syndrome >> 16;
    if (third & 3)
        return false;
    const uint32_t columns = third >> 2; // CP0..CP5
    uint32_t index = 0;
    for (int k = 0; k < 8; ++k) {
        const uint32_t pair = (rows >> (2 * k)) & 3;
        if (pair != 1 && pair != 2)
            return false;
        index |= (pair >> 1) << k;
    }
    uint32_t bit = 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t pair = (columns >> (2 * k)) & 3;
        if (pair != 1 && pair != 2)
            return false;
        bit |= (pair >> 1) << k;
    }
    data[index] ^= static_cast<uint8_t>(1u << bit);
    return true;
}

// Checks a data block (marker, 256 bytes, ECC, CRC) and mends one bit when the ECC
// points at it. A matching CRC counts only when the ECC agrees but for the few bits of
// one symbol, so that a garbled block can hardly pass.
int32_t checkDataBlock(const uint8_t *bytes, uint8_t *data)
{
    memcpy(data, bytes + 1, kDataBytes);
    if (bytes[0] != kBlockMarker)
        return BlockDamaged;
    const uint32_t ecc = littleEndian(bytes + 1 + kDataBytes, SignalEccBytes);
    const uint32_t crc = littleEndian(bytes + 1 + kDataBytes + SignalEccBytes, SignalCrcBytes);
    const uint32_t syndrome = StreamFunc_CalculateEcc(data, kDataBytes) ^ ecc;
    if (StreamFunc_CalculateCrc16(data, kDataBytes) == crc && popcount(syndrome) <= 3)
        return BlockIntact;
    if (correctOneBit(data, syndrome) && StreamFunc_CalculateCrc16(data, kDataBytes) == crc)
        return BlockCorrected;
    memcpy(data, bytes + 1, kDataBytes);
    return BlockDamaged;
}

// Decodes the block whose start mark starts at s. The grid found from the gap's phase
// is exact for a signal that went through no filter; for one that did, the block is
// tried a quarter and a half frame either side too.
int decodeBlock(Scan *scan, double s, bool swap, ReceivedBlock *block)
{
    const double shifts[] = {0, -0.25, 0.25, -0.5, 0.5};
    Decoded trial;
    Decoded best = {};
    best.error = 1e30f;
    for (double shift : shifts) {
        decodeCycles(*scan, s + shift, swap, kHeaderCycles, &trial);
        if (headerIntact(trial.bytes)) {
            block->header = 1;
            block->state = BlockIntact;
            memcpy(block->bytes, trial.bytes + 1, kHeaderBytes);
            best = trial;
            break;
        }
    }
    if (!block->header) {
        for (double shift : shifts) {
            decodeCycles(*scan, s + shift, swap, kDataCycles, &trial);
            uint8_t data[kDataBytes];
            const int32_t state = checkDataBlock(trial.bytes, data);
            if (state != BlockDamaged || trial.error < best.error) {
                best = trial;
                block->state = state;
                memcpy(block->bytes, data, kDataBytes);
            }
            if (state != BlockDamaged)
                break;
        }
    }
    // A damaged block is a header when the gap is back after a header's cycles.
    int cycles = block->header ? kHeaderCycles : kDataCycles;
    if (block->state == BlockDamaged) {
        int gapWindows = 0;
        for (int j = 0; j < 4; ++j)
            gapWindows += gapLike(*scan, llround(s) + kCycle * (kFramingCycles + kHeaderCycles + j));
        if (gapWindows >= 3) {
            decodeCycles(*scan, s, swap, kHeaderCycles, &best);
            block->header = 1;
            memcpy(block->bytes, best.bytes + 1, kHeaderBytes);
            cycles = kHeaderCycles;
        }
    }
    // Two channels that agree on nearly every cycle of a block they can't decode carry
    // the same signal.
    if (block->state == BlockDamaged && best.sameSymbols * 10 > 9 * cycles)
        scan->sameBlocks++;
    scan->swappedBlocks += swap;
    if (scan->counted[0] && scan->counted[1]) {
        scan->delayedBlocks++;
        scan->delaySum += scan->delay;
    }
    for (int c = 0; c < 2; ++c) {
        scan->levelSum[c] += std::abs(scan->ref[c]) / kWindowGain / kGapPeak;
        if (scan->counted[c]) {
            scan->invertedBlocks[c] += scan->polarity[c] < 0;
            scan->errorSamples += static_cast<double>(cycles) * kCycle;
        }
    }
    scan->errorSum += best.error;
    scan->blocks++;
    scan->damagedBlocks += block->state == BlockDamaged;
    return cycles;
}

// A hole between two frames of the scan, in the recording's frames.
DemodHole hole(const Scan &scan, int64_t from, int64_t to)
{
    const uint64_t first = static_cast<uint64_t>(llround(static_cast<double>(from) * scan.step));
    const uint64_t last = static_cast<uint64_t>(llround(static_cast<double>(to) * scan.step));
    return DemodHole{first, last - first};
}

void findGapFrom(Walk *walk, int64_t n)
{
    walk->step = WalkFindGap;
    walk->n = n;
    walk->previous[0] = walk->previous[1] = 0;
    walk->run = 0;
}

// Walks the signal: a gap, the start mark that ends it, the block behind it, and the
// gap again. When what ends a gap is no start mark a few times in a row (a block whose
// start mark was lost), it looks for the next gap; what it passes on the way is a hole
// when it lasts longer than a block. It stops where the recording does not yet hold what
// the next look needs, and goes on from there next time.
bool scanBlocks(Scan *scan, const DemodSink &sink)
{
    Walk *w = &scan->walk;
    while (w->step != WalkDone) {
        if (w->step == WalkFindGap) {
            bool found = false;
            for (; !found && w->n + kCycle <= scan->end; w->n += kCycle) {
                if (!ready(*scan, w->n))
                    return true;
                follow(scan, w->n);
                found = gapWindow(scan, w);
            }
            if (!found) {
                w->step = WalkDone;
                return true;
            }
            // The gap's first window agreed with none before it; kGapRun more did.
            w->gapStart = w->n - (kGapRun + 1) * kCycle;
            if (w->covered >= 0 && w->gapStart - w->covered > kHoleFrames) {
                const DemodHole lost = hole(*scan, w->covered, w->gapStart);
                if (!sink.hole(sink.context, &lost))
                    return false;
            }
            w->step = WalkFollowGap;
            w->followFrom = w->n;
        }
        int64_t d = -1;
        for (; w->n + kCycle <= scan->end; w->n += kCycle) {
            if (!ready(*scan, w->n))
                return true;
            follow(scan, w->n);
            if (!followGapWindow(scan, w->n)) {
                d = w->n;
                break;
            }
        }
        if (d < 0) {
            w->step = WalkDone;
            return true;
        }
        if (w->gapStart >= 0 && (w->covered >= 0 || d - w->gapStart >= kStreamGapFrames))
            w->covered = d;
        else if (w->covered >= 0 && d > w->followFrom)
            w->covered = d;
        double s = 0;
        bool swap = false;
        if (!findStartMark(scan, d, &s, &swap)) {
            w->misses = d == w->lastMiss + kCycle ? w->misses + 1 : 1;
            w->lastMiss = d;
            if (w->misses > kStartMarkMisses) {
                findGapFrom(w, d + kCycle);
            } else {
                w->n = d + kCycle;
                w->gapStart = -1;
                w->followFrom = w->n;
            }
            continue;
        }
        ReceivedBlock block;
        memset(&block, 0, sizeof block);
        const int cycles = decodeBlock(scan, s, swap, &block);
        block.frame = static_cast<uint64_t>(llround(s * scan->step));
        if (!sink.block(sink.context, &block))
            return false;
        w->covered = llround(s) + kCycle * (kFramingCycles + cycles);
        findGapFrom(w, w->covered);
    }
    return true;
}

void diagnose(const Scan &scan, const Carrier &carrier, const Recording &recording, DemodFigures *out)
{
    const uint32_t blocks = scan.blocks;
    for (int c = 0; c < 2; ++c) {
        if (blocks > 0)
            out->level[c] = scan.levelSum[c] / blocks;
        else if (carrier.found)
            out->level[c] = carrier.level[c] / kWindowGain / kGapPeak;
        else
            out->level[c] = recording.peak[c] / kGapPeak;
    }
    if (out->level[0] < kLowLevelCause && out->level[1] < kLowLevelCause)
        out->causes |= CauseLevelLow;
    if (recording.clipped * 10000 > recording.fileFrames * static_cast<uint64_t>(recording.channels))
        out->causes |= CauseClipped;
    if (carrier.found && !scan.counted[0])
        out->causes |= CauseLeftMissing;
    if (carrier.found && !scan.counted[1])
        out->causes |= CauseRightMissing;
    if (scan.counted[0] && scan.counted[1] && blocks > 0) {
        if (2 * scan.sameBlocks > blocks)
            out->causes |= CauseSameOnBoth;
        else if (2 * scan.swappedBlocks > blocks)
            out->causes |= CauseChannelsSwapped;
    }
    // A mono recording has one channel on both sides: its polarity shows on both.
    if (scan.delayedBlocks > 0) {
        out->channelDelay = scan.delaySum / scan.delayedBlocks;
        if (fabs(out->channelDelay) >= kChannelDelay)
            out->causes |= CauseChannelDelay;
    }
    const ReceiverCause inverted[2] = {CauseLeftInverted, CauseRightInverted};
    for (int c = 0; c < 2; ++c)
        if (scan.counted[c] && blocks > 0 && 2 * scan.invertedBlocks[c] > blocks)
            out->causes |= inverted[c];
    const double offset = fabs(out->carrierHz / (kStreamRate / kCycle) - 1);
    if (carrier.found && offset > kRateMismatch)
        out->causes |= CauseRateMismatch;
    else if (carrier.found && offset > kClockOff)
        out->causes |= CauseClockOff;
    if (recording.fileRate != SignalStreamRate)
        out->causes |= CauseResampled;
    if (!recording_carries_signal(recording.fileRate))
        out->causes |= CauseRateTooLow;

    // Noise and distortion, over the carrier's RMS (a gap cycle's peak is 1 in the units
    // of the decided cycles' error, so its power is 1/2).
    if (scan.carrierSum > 0)
        out->noise = sqrt(scan.noiseSum / scan.carrierSum);
    if (scan.errorSamples > 0) {
        const double missed = scan.errorSum / scan.errorSamples / 0.5 - out->noise * out->noise;
        out->distortion = missed > 0 ? sqrt(missed) : 0;
    }
    // Clipping, a lost channel, a mono path, a delayed channel or a wrong rate also spoil
    // the cycles; then they are the cause, not noise or a filter.
    if (out->causes &
        (CauseClipped | CauseLeftMissing | CauseRightMissing | CauseSameOnBoth | CauseChannelDelay | CauseRateMismatch))
        return;
    if (out->noise > kNoiseCause)
        out->causes |= CauseNoise;
    // A signal that decodes whole is no filter's victim, however far its cycles are from
    // their shape (a channel a frame late leaves them so, too).
    if (scan.damagedBlocks > 0 && out->distortion > kDistortionCause && out->distortion > kDistortionOverNoise * out->noise)
        out->causes |= CauseHighsLost;
}

} // namespace

struct Demodulator {
    DemodSink sink;
    CarrierSearch search;
    Carrier carrier;
    bool measured;
    Scan scan;
};

Demodulator *demodulator_new(const DemodSink *sink)
{
    Demodulator *d = static_cast<Demodulator *>(calloc(1, sizeof(Demodulator)));
    if (!d)
        return nullptr;
    d->sink = *sink;
    d->search.bestStart = -1;
    d->search.next = -1; // the search starts with the first frames
    d->carrier = Carrier{false, 1.0, {0, 0}};
    d->scan.step = 1.0;
    d->scan.polarity[0] = d->scan.polarity[1] = 1.0f;
    return d;
}

namespace {

// Sets the scan up on the carrier just measured, from the first cycle the recording holds.
bool startScan(Demodulator *d, const Recording &recording)
{
    Scan &scan = d->scan;
    const Carrier &carrier = d->carrier;
    scan.recording = &recording;
    if (fabs(carrier.ratio - 1) > kResampleTolerance)
        scan.step = 1 / carrier.ratio;
    const double louder = carrier.level[0] > carrier.level[1] ? carrier.level[0] : carrier.level[1];
    for (int c = 0; c < 2; ++c)
        scan.counted[c] = carrier.level[c] >= kSilentChannel * louder && carrier.level[c] >= kCarrierFloor;
    // A scan that starts after frames were released starts a cycle into what is held, so
    // that the interpolation before its first frame has frames to look at.
    scan.origin = d->search.firstCycle == 0 ? 0 : (d->search.firstCycle + 1) * kCycle;
    scan.origin = static_cast<int64_t>(ceil(static_cast<double>(scan.origin) / scan.step / kCycle)) * kCycle;
    scan.end = INT64_MAX;
    scan.base = scan.filled = scan.origin;
    scan.walk.covered = -1;
    scan.walk.lastMiss = -1;
    findGapFrom(&scan.walk, scan.origin);
    scan.buffer[0] = static_cast<float *>(malloc(sizeof(float) * kWindowFrames));
    scan.buffer[1] = static_cast<float *>(malloc(sizeof(float) * kWindowFrames));
    return scan.buffer[0] && scan.buffer[1];
}

} // namespace

bool demodulator_run(Demodulator *d, Recording *recording, bool ended)
{
    if (!d->measured) {
        if (d->search.next < 0) {
            if (recording->frames < kCycle)
                return true;
            searchFrom(&d->search, *recording, static_cast<int64_t>(recording->first) / kCycle);
        }
        searchOn(&d->search, *recording);
        if (!d->search.done && !ended) {
            // Nothing steady yet: only the last seconds are kept.
            if (d->search.bestStart < 0 && recording->frames - recording->first > kSearchKeepFrames + SignalStreamRate) {
                const int64_t keep = (static_cast<int64_t>(recording->frames) - kSearchKeepFrames) / kCycle;
                recording_release(recording, static_cast<uint64_t>(keep * kCycle));
                if (recording->first > static_cast<uint64_t>(d->search.firstCycle * kCycle))
                    d->search.firstCycle = static_cast<int64_t>(recording->first + kCycle - 1) / kCycle;
            }
            return true;
        }
        measureCarrier(d->search, *recording, &d->carrier);
        d->measured = true;
        if (!d->carrier.found)
            return true;
        if (!startScan(d, *recording))
            return false;
    }
    if (!d->carrier.found)
        return true;
    Scan &scan = d->scan;
    scan.recording = recording;
    scan.available = scanFrames(scan.step, recording->frames);
    if (ended)
        scan.end = scan.available;
    if (!scanBlocks(&scan, d->sink))
        return false;
    // What lies before the window's last frame but one is not looked at again.
    if (scan.filled > scan.origin + 1) {
        const double t = static_cast<double>(scan.filled - 1) * scan.step;
        const int64_t keep = static_cast<int64_t>(t) - 2;
        if (keep > 0)
            recording_release(recording, static_cast<uint64_t>(keep));
    }
    return true;
}

void demodulator_figures(const Demodulator *d, const Recording *recording, DemodFigures *figures)
{
    memset(figures, 0, sizeof *figures);
    if (d->carrier.found)
        figures->carrierHz = d->carrier.ratio * kStreamRate / kCycle;
    diagnose(d->scan, d->carrier, *recording, figures);
}

void demodulator_free(Demodulator *d)
{
    if (!d)
        return;
    free(d->scan.buffer[0]);
    free(d->scan.buffer[1]);
    free(d);
}
