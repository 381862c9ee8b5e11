#include "transporter/audio.h"
#include "transporter/frame_ring.h"
#include "transporter/transporter.h"

#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;

// A stereo 16-bit stream WAV of the given length in a temporary folder, removed at exit.
class StreamFile
{
public:
    explicit StreamFile(uint32_t frames)
    {
        char pattern[] = "/tmp/vorlane-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/stream.wav";
        FILE *file = fopen(path_.c_str(), "wb");
        const uint32_t dataBytes = frames * 4;
        const uint32_t header[] = {0x46464952, 36 + dataBytes, 0x45564157, 0x20746d66, 16,
                                   0x00020001, kRate, kRate * 4, 0x00100004, 0x61746164, dataBytes};
        fwrite(header, sizeof(header), 1, file);
        std::vector<int16_t> chunk(2 * kRate);
        uint32_t state = 1;
        for (uint32_t written = 0; written < frames; written += kRate) {
            for (int16_t &sample : chunk) {
                state = state * 1664525u + 1013904223u;
                sample = static_cast<int16_t>(state >> 16);
            }
            const uint32_t count = frames - written < kRate ? frames - written : kRate;
            fwrite(chunk.data(), 4, count, file);
        }
        fclose(file);
    }
    ~StreamFile()
    {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const char *path() const { return path_.c_str(); }

private:
    std::string dir_;
    std::string path_;
};

// Resident set figures of this process, in KiB: "VmRSS:" now, "VmHWM:" the peak.
long statusKiB(const char *field)
{
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    while (fgets(line, sizeof(line), status))
        if (strncmp(line, field, strlen(field)) == 0)
            value = atol(line + strlen(field));
    fclose(status);
    return value;
}

// Makes the peak start again from the current resident set.
void resetPeakResident()
{
    FILE *clear = fopen("/proc/self/clear_refs", "w");
    fputs("5", clear);
    fclose(clear);
}

// Loading the stream of a long job: the time to decode it into memory, and how far the
// resident set rises on the way (the file's bytes are held while the frames are made)
// and stays for the loaded stream. The sample arrays reserve far more address space
// than that; only frames written may count.
void BM_AudioStreamLoad5Minutes(benchmark::State &state)
{
    static const StreamFile file(5 * 60 * kRate);
    long peakKiB = 0;
    long loadedKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeakResident();
        const long before = statusKiB("VmRSS:");
        state.ResumeTiming();

        AUDIO_STREAM *stream = nullptr;
        if (audio_stream_init(&stream, file.path()) != AUDIO_OK) {
            state.SkipWithError("the stream did not load");
            break;
        }

        state.PauseTiming();
        peakKiB = statusKiB("VmHWM:") - before;
        loadedKiB = statusKiB("VmRSS:") - before;
        state.ResumeTiming();
        audio_stream_fini(stream);
    }
    state.counters["peak_resident_MiB"] = peakKiB / 1024.0;
    state.counters["stream_resident_MiB"] = loadedKiB / 1024.0;
    state.SetItemsProcessed(state.iterations() * 5 * 60 * kRate);
}
BENCHMARK(BM_AudioStreamLoad5Minutes)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the audio thread does for one 64-frame buffer: a copy out of the ring, which the
// producer's side keeps topped up.
void BM_FrameRingRead64(benchmark::State &state)
{
    FrameRing *ring = frame_ring_new(Transporter::RingFrames);
    std::vector<float> made(2 * 4096, 0.25f);
    float buffer[2 * 64];
    for (auto _ : state) {
        if (frame_ring_fill(ring) < 64) {
            state.PauseTiming();
            while (frame_ring_space(ring) >= 4096)
                frame_ring_write(ring, made.data(), 4096);
            state.ResumeTiming();
        }
        frame_ring_read(ring, buffer, 64);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations() * 64);
    frame_ring_free(ring);
}
BENCHMARK(BM_FrameRingRead64);

} // namespace
