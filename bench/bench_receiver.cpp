#include "encoder/sample_stream.h"
#include "receiver/receiver.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <random>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A stream WAV file of a compressed two-second tone, a pattern and an erase (about
// 40 s of signal), the signal scaled by `gain` with noise of `noise` full scale on it.
std::string writeStream(float gain, float noise)
{
    std::mt19937 random(3);
    std::vector<uint8_t> tone(2 * 88200);
    for (size_t i = 0; i < tone.size() / 2; ++i) {
        const int16_t s = static_cast<int16_t>(9000 * sin(i * 0.05) + static_cast<int>(random() % 401) - 200);
        tone[2 * i] = static_cast<uint8_t>(s);
        tone[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    std::vector<uint8_t> pattern(2624);
    for (uint8_t &b : pattern)
        b = static_cast<uint8_t>(random());
    const StreamData items[] = {
        {SampleCompressed, tone.data(), 5, static_cast<uint32_t>(tone.size()), 16, 44100, LittleEndian},
        {Pattern, pattern.data(), 2, 2624, 0, 0, LittleEndian},
        {SampleErase, nullptr, 7, 0, 0, 0, LittleEndian},
    };
    SampleStream *stream = nullptr;
    uint32_t frames = 0;
    SampleStream_Start(&stream, items, 3, 0, &frames);
    std::normal_distribution<float> hiss(0, noise * 32768);
    std::vector<int16_t> samples;
    int16_t left = 0;
    int16_t right = 0;
    while (SampleStream_GetSample(stream, &left, &right) == StatusOk) {
        samples.push_back(static_cast<int16_t>(lrintf(gain * left + hiss(random))));
        samples.push_back(static_cast<int16_t>(lrintf(gain * right + hiss(random))));
    }
    SampleStream_End(stream);

    char path[] = "/tmp/vorlane-bench-receiver-XXXXXX";
    const int fd = mkstemp(path);
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    // The 44-byte header of a 16-bit stereo 44100 Hz PCM WAV, as little-endian words.
    const uint32_t header[] = {0x46464952, 36 + bytes, 0x45564157, 0x20746D66, 16, 0x00020001, 44100, 176400,
                               0x00100004, 0x61746164, bytes};
    FILE *file = fdopen(fd, "wb");
    fwrite(header, sizeof header, 1, file);
    fwrite(samples.data(), 2, samples.size(), file);
    fclose(file);
    return path;
}

// Decodes the file as vorlane-cli verify does; reports the speed over real time.
void receiveFile(benchmark::State &state, float gain, float noise)
{
    const std::string path = writeStream(gain, noise);
    double seconds = 0;
    for (auto _ : state) {
        StreamReceiver *receiver = nullptr;
        StreamReceiver_DecodeFile(&receiver, path.c_str());
        ReceivedSignal signal;
        StreamReceiver_GetSignal(receiver, &signal);
        if (!signal.intact)
            state.SkipWithError("the stream did not decode intact");
        seconds += signal.frames / 44100.0;
        StreamReceiver_End(receiver);
    }
    unlink(path.c_str());
    state.counters["x realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_ReceiveStreamFile(benchmark::State &state) { receiveFile(state, 1.0f, 0); }
BENCHMARK(BM_ReceiveStreamFile)->Unit(benchmark::kMillisecond);

void BM_ReceiveQuietNoisyRecording(benchmark::State &state) { receiveFile(state, 0.25f, 0.005f); }
BENCHMARK(BM_ReceiveQuietNoisyRecording)->Unit(benchmark::kMillisecond);

} // namespace
