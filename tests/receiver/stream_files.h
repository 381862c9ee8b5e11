// Real stream WAVs for the receiver's tests: source files on disk, the converter's own
// stream written from command texts, its frames read back, and signals written as
// 16-bit or 32-bit float WAVs.
#ifndef VORLANE_TESTS_STREAM_FILES_H
#define VORLANE_TESTS_STREAM_FILES_H

#include "converter/converter.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <math.h>
#include <random>
#include <string.h>
#include <string>
#include <vector>

// Interleaved stereo, full scale 1.0.
typedef std::vector<float> Frames;

class SilentConverter : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

// A tone with some noise on it: compresses, but not to nothing.
inline std::vector<int16_t> toneSamples(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(9000 * sin(i * 0.05) + static_cast<int>(random() % 401) - 200);
    return samples;
}

inline std::vector<uint8_t> randomBytes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// The converter's stream WAV for these command texts, and its frames.
inline Frames convertToFrames(const std::string &wavPath, const std::vector<std::string> &texts)
{
    std::vector<const char *> argv = {"test", wavPath.c_str()};
    for (const std::string &text : texts)
        argv.push_back(text.c_str());
    SilentConverter converter;
    testing::internal::CaptureStdout();
    const int result = converter.commandProcess(static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    const std::vector<uint8_t> wav = readBytes(wavPath);
    Frames frames;
    for (size_t i = Converter::StreamWavHeaderSize; i + 1 < wav.size(); i += 2)
        frames.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8) / 32768.0f);
    return frames;
}

// A second-order Butterworth low-pass at `hz` (a biquad at 44100 Hz), run `order` / 2
// times over each channel: what an equaliser or a cheap resampler's filter leaves.
inline Frames lowPassed(Frames f, double hz, int order)
{
    const double w = 2 * M_PI * hz / 44100;
    const double alpha = sin(w) / (2 * M_SQRT1_2);
    const double a0 = 1 + alpha;
    const double b0 = (1 - cos(w)) / 2 / a0, b1 = (1 - cos(w)) / a0, b2 = b0;
    const double a1 = -2 * cos(w) / a0, a2 = (1 - alpha) / a0;
    for (int pass = 0; pass < order / 2; ++pass) {
        for (size_t c = 0; c < 2; ++c) {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (size_t i = c; i < f.size(); i += 2) {
                const double x = f[i];
                const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                f[i] = static_cast<float>(y);
            }
        }
    }
    return f;
}

inline std::vector<uint8_t> pcm16Frames(const Frames &frames, uint32_t rate)
{
    std::vector<int16_t> samples(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        samples[i] = static_cast<int16_t>(lrintf(fmaxf(-32768.0f, fminf(32767.0f, frames[i] * 32768.0f))));
    return pcm16Wav(2, rate, samples);
}

inline std::vector<uint8_t> floatFrames(const Frames &frames, uint32_t rate)
{
    WavBytes w = wavHeader(2, rate, 32, 3);
    w.tag("data").u32(static_cast<uint32_t>(frames.size() * 4));
    for (float f : frames) {
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        w.u32(bits);
    }
    return w.done();
}

#endif
