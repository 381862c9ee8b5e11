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

// A channel whose gap phase lies nearer half a turn than none from where its own start
// mark puts it has its polarity inverted; one whose start mark comes this many frames
// or more after the other's is delayed.
constexpr double kInvertedLate = 2.0;
constexpr double kChannelDelay = 1.5;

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

// The same over the recording's own samples.
Phasor correlateRaw(const int16_t *x, int64_t frames, int64_t n)
{
    if (n < 0 || n + kCycle > frames)
        return 0;
    float re = 0;
    float im = 0;
    for (int j = 0; j < kCycle; ++j) {
        const float v = x[n + j] * kSampleScale;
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

// The carrier's frequency from the steadiest stretch of cycles (a gap, or a run of one
// symbol): there each cycle's phasor is the last one turned by the same angle. The angle
// is read over growing distances so that a long gap gives it to a millionth. The
// phasors are worked out as they are needed, so that a long recording needs no copy.
void measureCarrier(const Recording &recording, Carrier *carrier)
{
    *carrier = Carrier{false, 1.0, {0, 0}};
    const int64_t frames = static_cast<int64_t>(recording.frames);
    const int64_t cycles = frames / kCycle;
    constexpr int64_t kWindow = 64;
    if (cycles < 2 * kWindow)
        return;
    auto zc = [&](int c, int64_t k) { return correlateRaw(recording.channel[c], frames, k * kCycle); };
    struct Step {
        Phasor turn;
        float energy;
    };
    auto stepFrom = [](const Phasor z[2], const Phasor previous[2]) {
        return Step{z[0] * std::conj(previous[0]) + z[1] * std::conj(previous[1]),
                    std::abs(z[0]) * std::abs(previous[0]) + std::abs(z[1]) * std::abs(previous[1])};
    };
    auto step = [&](int64_t k) {
        const Phasor z[2] = {zc(0, k), zc(1, k)};
        const Phasor previous[2] = {zc(0, k - 1), zc(1, k - 1)};
        return stepFrom(z, previous);
    };

    // The last kWindow steps, in a ring, for the running sums.
    Step ring[kWindow];
    std::complex<double> sum = 0;
    double sumEnergy = 0;
    std::complex<double> best = 0;
    double bestEnergy = 0;
    int64_t bestStart = -1;
    Phasor previous[2] = {zc(0, 0), zc(1, 0)};
    for (int64_t k = 1; k < cycles; ++k) {
        const Phasor z[2] = {zc(0, k), zc(1, k)};
        const Step now = stepFrom(z, previous);
        previous[0] = z[0];
        previous[1] = z[1];
        Step &slot = ring[k % kWindow];
        if (k > kWindow) {
            sum -= std::complex<double>(slot.turn);
            sumEnergy -= slot.energy;
        }
        slot = now;
        sum += std::complex<double>(now.turn);
        sumEnergy += now.energy;
        if (k >= kWindow && std::abs(sum) > std::abs(best) && std::abs(sum) >= 0.9 * sumEnergy &&
            sumEnergy > kWindow * kCarrierFloor * kCarrierFloor) {
            best = sum;
            bestEnergy = sumEnergy;
            bestStart = k - kWindow + 1;
        }
    }
    if (bestStart < 0)
        return;
    double angle = std::arg(best);
    // Widen the stretch while its cycles keep turning by that angle.
    const Phasor expected = std::polar(1.0f, static_cast<float>(angle));
    auto consistent = [&](int64_t k) {
        const Step p = step(k);
        return p.energy > 0.5 * bestEnergy / kWindow && std::abs(std::arg(p.turn * std::conj(expected))) < 0.25f;
    };
    int64_t a = bestStart;
    int64_t b = bestStart + kWindow;
    while (a > 1 && consistent(a - 1))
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

// What the scan decodes: the recording, moved onto the carrier's own grid (step
// recording frames per scan frame) when its clock is off, with the encoder's output
// filter undone, seen through a window that follows the scan.
struct Scan {
    const Recording *recording;
    double step;
    int64_t frames;      // in the scan's frames
    float *buffer[2];    // the window: frames base .. base + kWindowFrames
    int64_t base;
    bool counted[2];     // channels that carry a carrier
    float polarity[2];   // -1 for a channel found inverted at the block being decoded
    Phasor ref[2];       // a gap window, measured at frames congruent to refAt
    int64_t refAt;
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
};

// The recording's sample at frame t of the scan (cubic, Catmull-Rom, between frames).
float recorded(const Scan &scan, int c, int64_t m)
{
    const int16_t *x = scan.recording->channel[c];
    if (scan.step == 1.0)
        return x[m] * kSampleScale;
    const double t = static_cast<double>(m) * scan.step;
    const int64_t i = static_cast<int64_t>(t);
    const float f = static_cast<float>(t - static_cast<double>(i));
    const float p0 = x[i > 0 ? i - 1 : 0] * kSampleScale;
    const float p1 = x[i] * kSampleScale;
    const float p2 = x[i + 1] * kSampleScale;
    const float p3 = x[i + 2] * kSampleScale;
    return p1 + 0.5f * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
}

// Moves the window so that it holds the frames the scan may look at from n on. The
// encoder's output filter, y = 7/8 x + 1/8 of the last y, is undone on the way.
void follow(Scan *scan, int64_t n)
{
    const int64_t end = scan->base + kWindowFrames;
    if (n - kLookBack >= scan->base && (n + kLookAhead <= end || end >= scan->frames))
        return;
    scan->base = n - kLookBack > 0 ? n - kLookBack : 0;
    const int64_t last = scan->base + kWindowFrames < scan->frames ? scan->base + kWindowFrames : scan->frames;
    for (int c = 0; c < 2; ++c) {
        float previous = scan->base > 0 ? recorded(*scan, c, scan->base - 1) : 0;
        for (int64_t m = scan->base; m < last; ++m) {
            const float x = recorded(*scan, c, m);
            scan->buffer[c][m - scan->base] = (8 * x - previous) / 7;
            previous = x;
        }
    }
}

// The window's samples from frame n on; the caller keeps n within the signal.
const float *samplesAt(const Scan &scan, int c, int64_t n) { return scan.buffer[c] + (n - scan.base); }

Phasor window(const Scan &scan, int c, int64_t n)
{
    if (n < 0 || n + kCycle > scan.frames)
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

// A gap: kGapRun windows in a row that agree with the one before. Leaves the reference
// at the last of them and *n after it.
bool findGap(Scan *scan, int64_t *n)
{
    Phasor previous[2] = {0, 0};
    int run = 0;
    for (; *n + kCycle <= scan->frames; *n += kCycle) {
        follow(scan, *n);
        bool steady = true;
        for (int c = 0; c < 2; ++c) {
            if (!scan->counted[c])
                continue;
            const Phasor z = window(*scan, c, *n);
            if (std::abs(z) < kCarrierFloor || std::abs(z - previous[c]) > kSteady * std::abs(z))
                steady = false;
            previous[c] = z;
        }
        run = steady ? run + 1 : 0;
        if (run >= kGapRun) {
            for (int c = 0; c < 2; ++c) {
                scan->ref[c] = 0;
                for (int i = 0; i < 8; ++i)
                    scan->ref[c] += window(*scan, c, *n - i * kCycle) / 8.0f;
            }
            scan->refAt = *n;
            *n += kCycle;
            return true;
        }
    }
    return false;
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

// Follows the gap from n, keeping the reference up to date (the carrier may drift), to
// the first window that is no gap cycle; -1 at the end of the signal.
int64_t followGap(Scan *scan, int64_t n)
{
    for (; n + kCycle <= scan->frames; n += kCycle) {
        follow(scan, n);
        if (!gapLike(*scan, n))
            return n;
        for (int c = 0; c < 2; ++c) {
            const Phasor z = window(*scan, c, n);
            scan->ref[c] = 0.9f * scan->ref[c] + 0.1f * z;
            if (scan->counted[c])
                measureNoise(scan, samplesAt(*scan, c, n), z);
        }
    }
    return -1;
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
        if (i < 1 || i + 2 >= scan.frames) {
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
            dc[c] += i >= 0 && i < scan.frames ? *samplesAt(scan, c, i) / (8 * kCycle) : 0;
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
    if (fabs(scan->delay) >= kChannelDelay) {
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
    return cycles;
}

// Appends to a malloc'ed array that doubles as it fills; false when memory runs out
// (the array stays as it was).
template <typename T> bool append(T **array, uint32_t *count, uint32_t *capacity, const T &value)
{
    if (*count == *capacity) {
        const uint32_t more = *capacity ? 2 * *capacity : 64;
        T *grown = static_cast<T *>(realloc(*array, sizeof(T) * more));
        if (!grown)
            return false;
        *array = grown;
        *capacity = more;
    }
    (*array)[(*count)++] = value;
    return true;
}

// A hole between two frames of the scan, in the recording's frames.
DemodHole hole(const Scan &scan, int64_t from, int64_t to)
{
    const uint64_t first = static_cast<uint64_t>(llround(static_cast<double>(from) * scan.step));
    const uint64_t last = static_cast<uint64_t>(llround(static_cast<double>(to) * scan.step));
    return DemodHole{first, last - first};
}

// Walks the signal: a gap, the start mark that ends it, the block behind it, and the
// gap again. When what ends a gap is no start mark a few times in a row (a block whose
// start mark was lost), it looks for the next gap; what it passes on the way is a hole
// when it lasts longer than a block.
bool scanBlocks(Scan *scan, DemodResult *out)
{
    uint32_t capacity = 0;
    uint32_t holeCapacity = 0;
    int64_t n = 0;
    bool inGap = false;
    int misses = 0;
    int64_t lastMiss = -1;
    int64_t covered = -1; // where the last gap or block ends, once the signal has begun
    for (;;) {
        int64_t gapStart = -1;
        if (!inGap) {
            if (!findGap(scan, &n))
                return true;
            // The gap's first window agreed with none before it; kGapRun more did.
            gapStart = n - (kGapRun + 1) * kCycle;
            if (covered >= 0 && gapStart - covered > kHoleFrames &&
                !append(&out->holes, &out->holeCount, &holeCapacity, hole(*scan, covered, gapStart)))
                return false;
        }
        inGap = true;
        const int64_t d = followGap(scan, n);
        if (d < 0)
            return true;
        if (gapStart >= 0 && (covered >= 0 || d - gapStart >= kStreamGapFrames))
            covered = d;
        else if (covered >= 0 && d > n)
            covered = d;
        double s = 0;
        bool swap = false;
        if (!findStartMark(scan, d, &s, &swap)) {
            misses = d == lastMiss + kCycle ? misses + 1 : 1;
            lastMiss = d;
            n = d + kCycle;
            if (misses > kStartMarkMisses)
                inGap = false;
            continue;
        }
        ReceivedBlock block;
        memset(&block, 0, sizeof block);
        const int cycles = decodeBlock(scan, s, swap, &block);
        block.frame = static_cast<uint64_t>(llround(s * scan->step));
        if (!append(&out->blocks, &out->blockCount, &capacity, block))
            return false;
        n = llround(s) + kCycle * (kFramingCycles + cycles);
        covered = n;
        inGap = false;
    }
}

// Only what lies before the last block is a hole: after it the stream has ended.
void keepHolesBeforeLastBlock(DemodResult *out)
{
    const uint64_t last = out->blockCount ? out->blocks[out->blockCount - 1].frame : 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < out->holeCount; ++i)
        if (out->holes[i].frame < last)
            out->holes[kept++] = out->holes[i];
    out->holeCount = kept;
}

void diagnose(const Scan &scan, const Carrier &carrier, const Recording &recording, DemodResult *out)
{
    const uint32_t blocks = out->blockCount;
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
    if (scan.counted[0] && scan.counted[1] && blocks > 0 && 2 * scan.delayedBlocks > blocks) {
        out->causes |= CauseChannelDelay;
        out->channelDelay = scan.delaySum / scan.delayedBlocks;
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
    uint32_t damaged = 0;
    for (uint32_t i = 0; i < blocks; ++i)
        damaged += out->blocks[i].state == BlockDamaged;
    if (damaged > 0 && out->distortion > kDistortionCause && out->distortion > kDistortionOverNoise * out->noise)
        out->causes |= CauseHighsLost;
}

} // namespace

bool demodulator_run(const Recording *recording, DemodResult *out)
{
    memset(out, 0, sizeof *out);
    Carrier carrier;
    measureCarrier(*recording, &carrier);
    Scan scan = {};
    scan.recording = recording;
    scan.step = 1.0;
    scan.frames = static_cast<int64_t>(recording->frames);
    scan.polarity[0] = scan.polarity[1] = 1.0f;
    if (carrier.found) {
        out->carrierHz = carrier.ratio * kStreamRate / kCycle;
        if (fabs(carrier.ratio - 1) > kResampleTolerance) {
            scan.step = 1 / carrier.ratio;
            const int64_t count = static_cast<int64_t>((static_cast<double>(recording->frames) - 3) / scan.step);
            scan.frames = count > 0 ? count : 0;
        }
        const double louder = carrier.level[0] > carrier.level[1] ? carrier.level[0] : carrier.level[1];
        for (int c = 0; c < 2; ++c)
            scan.counted[c] = carrier.level[c] >= kSilentChannel * louder && carrier.level[c] >= kCarrierFloor;
    }
    if (!carrier.found) {
        diagnose(scan, carrier, *recording, out);
        return true;
    }
    scan.buffer[0] = static_cast<float *>(malloc(sizeof(float) * kWindowFrames));
    scan.buffer[1] = static_cast<float *>(malloc(sizeof(float) * kWindowFrames));
    scan.base = -kWindowFrames; // nothing in the window yet
    const bool scanned = scan.buffer[0] && scan.buffer[1] && scanBlocks(&scan, out);
    free(scan.buffer[0]);
    free(scan.buffer[1]);
    if (!scanned) {
        free(out->blocks);
        free(out->holes);
        memset(out, 0, sizeof *out);
        return false;
    }
    keepHolesBeforeLastBlock(out);
    diagnose(scan, carrier, *recording, out);
    return true;
}
