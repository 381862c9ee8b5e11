/*
 * Measures how fast the sample stream yields frames, and how fast `StreamComp_Comp` compresses
 * 16-bit buffers. `encodeAll` opens a stream on one `StreamData` item in each iteration, pulls
 * frames until a status other than `StatusOk` comes back, then ends it. It reports frames per
 * second and the multiple of real time. Erase and compressed-noise items go through that path.
 * Noise and tone buffers of 441000 samples are compressed directly.
 */
#include "encoder/sample_stream.h"
#include "encoder/stream_comp.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The fixed seed gives every run the same bytes: 2 bytes per sample, each the low byte of a
// Mersenne Twister draw.
std::vector<uint8_t> noiseSamples(size_t samples)
{
    std::mt19937 random(1);
    std::vector<uint8_t> bytes(samples * 2);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

std::vector<uint8_t> toneSamples(size_t samples)
{
    std::mt19937 random(2);
    std::vector<uint8_t> bytes(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const int16_t s = static_cast<int16_t>(12000 * std::sin(i * 0.031) + static_cast<int>(random() % 33) - 16);
        bytes[2 * i] = static_cast<uint8_t>(s);
        bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    return bytes;
}

// Fetches every frame of a stream; reports frames per second and the speed over real time.
void encodeAll(benchmark::State &state, const StreamData &item)
{
    uint64_t frames = 0;
    for (auto _ : state) {
        SampleStream *stream = nullptr;
        uint32_t count = 0;
        SampleStream_Start(&stream, &item, 1, 0, &count);
        int16_t left = 0;
        int16_t right = 0;
        // The first status other than `StatusOk` ends the count.
        while (SampleStream_GetSample(stream, &left, &right) == StatusOk)
            frames++;
        benchmark::DoNotOptimize(left + right);
        SampleStream_End(stream);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // Dividing by 44100 turns frames into seconds of audio, so 10 s produced in 0.1 s reads as
    // 100x real time.
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

void BM_EncodeErase(benchmark::State &state)
{
    StreamData item = {};
    item.type = SampleErase;
    encodeAll(state, item);
}
BENCHMARK(BM_EncodeErase)->Unit(benchmark::kMillisecond);

void BM_EncodeCompressedNoise(benchmark::State &state)
{
    const std::vector<uint8_t> samples = noiseSamples(44100);
    // 44100 samples make 88200 bytes.
    const StreamData item = {SampleCompressed, samples.data(), 0, static_cast<uint32_t>(samples.size()), 16, 44100, 0};
    encodeAll(state, item);
}
BENCHMARK(BM_EncodeCompressedNoise)->Unit(benchmark::kMillisecond);

void compressBench(benchmark::State &state, const std::vector<uint8_t> &samples)
{
    std::vector<uint8_t> out(samples.size() * 2 + 64);
    // Samples are half the byte count: 882000 bytes give n = 441000.
    const uint32_t n = static_cast<uint32_t>(samples.size() / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(StreamComp_Comp(samples.data(), out.data(), n, 16, 0));
    // Each iteration counts the whole input size as processed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * samples.size()));
}

void BM_CompressNoise(benchmark::State &state) { compressBench(state, noiseSamples(441000)); }
BENCHMARK(BM_CompressNoise)->Unit(benchmark::kMillisecond);

void BM_CompressTone(benchmark::State &state) { compressBench(state, toneSamples(441000)); }
BENCHMARK(BM_CompressTone)->Unit(benchmark::kMillisecond);

} // namespace
