// Reads symbols back out of the encoder's output, for tests: undoes the output filter,
// correlates each 8-frame cycle with the carrier and packs the 3-bit symbols of both
// channels into bytes, least significant bit first.
#ifndef VORLANE_TESTS_STREAM_PROBE_H
#define VORLANE_TESTS_STREAM_PROBE_H

#include <cmath>
#include <stdint.h>
#include <vector>

struct StereoFrame {
    int16_t left;
    int16_t right;
};

inline std::vector<double> unfiltered(const std::vector<StereoFrame> &frames, int channel)
{
    std::vector<double> x(frames.size());
    double previous = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const double y = channel == 0 ? frames[i].left : frames[i].right;
        x[i] = (8 * y - previous) / 7;
        previous = y;
    }
    return x;
}

// Symbol of one cycle: phase from the quadrant of the carrier's correlation, amplitude
// from its magnitude (high is four times low).
inline int cycleSymbol(const std::vector<double> &x, size_t cycle)
{
    const double pi = 3.14159265358979323846;
    double s = 0;
    double c = 0;
    for (int j = 0; j < 8; ++j) {
        s += x[8 * cycle + j] * std::sin(pi * j / 4);
        c += x[8 * cycle + j] * std::cos(pi * j / 4);
    }
    int phase;
    if (std::fabs(s) >= std::fabs(c))
        phase = s > 0 ? 0 : 2;
    else
        phase = c > 0 ? 1 : 3;
    const bool high = std::sqrt(s * s + c * c) > 4 * 8000.0;
    return phase << 1 | (high ? 1 : 0);
}

// The bytes carried by `groups` data cycles starting at `firstCycle`.
inline std::vector<uint8_t> decodeCycles(const std::vector<StereoFrame> &frames, size_t firstCycle, size_t groups)
{
    const std::vector<double> left = unfiltered(frames, 0);
    const std::vector<double> right = unfiltered(frames, 1);
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int count = 0;
    for (size_t g = 0; g < groups; ++g) {
        buffer |= static_cast<uint32_t>(cycleSymbol(left, firstCycle + g)) << count;
        buffer |= static_cast<uint32_t>(cycleSymbol(right, firstCycle + g)) << (count + 3);
        count += 6;
        while (count >= 8) {
            bytes.push_back(static_cast<uint8_t>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    return bytes;
}

#endif
