#include "encoder/sample_stream.h"
#include "receiver/receiver.h"
#include "scan/scan.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <math.h>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        receiver_decode_file(&receiver, path.c_str());
        ReceivedSignal signal;
        receiver_get_signal(receiver, &signal);
        if (!signal.intact)
            state.SkipWithError("the stream did not decode intact");
        seconds += signal.frames / 44100.0;
        receiver_end(receiver);
    }
    unlink(path.c_str());
    state.counters["x realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_ReceiveStreamFile(benchmark::State &state) { receiveFile(state, 1.0f, 0); }
BENCHMARK(BM_ReceiveStreamFile)->Unit(benchmark::kMillisecond);

// The check of a stream WAV that play makes before a frame leaves: the same file read in
// windows and decoded an item at a time; the speed over real time is how long a stream
// waits before it plays.
void BM_ScanStreamFile(benchmark::State &state)
{
    const std::string path = writeStream(1.0f, 0);
    double seconds = 0;
    for (auto _ : state) {
        StreamScan *scan = nullptr;
        if (scan_file(&scan, path.c_str(), nullptr, nullptr) != SCAN_OK)
            state.SkipWithError("the stream did not pass");
        seconds += scan_frames(scan) / 44100.0;
        scan_free(scan);
    }
    unlink(path.c_str());
    state.counters["x realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanStreamFile)->Unit(benchmark::kMillisecond);

void BM_ReceiveQuietNoisyRecording(benchmark::State &state) { receiveFile(state, 0.25f, 0.005f); }
BENCHMARK(BM_ReceiveQuietNoisyRecording)->Unit(benchmark::kMillisecond);

// A line of /proc/self/status in KiB (VmHWM: the peak resident memory since it was last
// reset), -1 when it cannot be read.
long statusKiB(const char *field)
{
    long kib = -1;
    FILE *status = fopen("/proc/self/status", "r");
    if (!status)
        return kib;
    char line[256];
    const size_t length = strlen(field);
    while (fgets(line, sizeof line, status))
        if (strncmp(line, field, length) == 0)
            kib = atol(line + length);
    fclose(status);
    return kib;
}

// Starts the peak of resident memory afresh at what the process holds now.
void resetPeak()
{
    FILE *refs = fopen("/proc/self/clear_refs", "w");
    if (refs) {
        fputs("5", refs);
        fclose(refs);
    }
}

// A recording of these items at half level with a little noise, written piece by piece
// as it is encoded, so that making it holds no copy. At full level without noise, it is
// the stream WAV itself.
std::string writeRecording(const std::vector<StreamData> &items, float gain = 0.5f, float noise = 0.002f)
{
    std::mt19937 random(7);
    SampleStream *stream = nullptr;
    uint32_t frames = 0;
    SampleStream_Start(&stream, items.data(), static_cast<uint32_t>(items.size()), 0, &frames);
    char path[] = "/tmp/vorlane-bench-long-XXXXXX";
    FILE *file = fdopen(mkstemp(path), "wb");
    uint32_t header[11] = {};
    fwrite(header, sizeof header, 1, file);
    std::normal_distribution<float> hiss(0, noise * 32768);
    std::vector<int16_t> piece(2 * 32768);
    uint32_t bytes = 0;
    for (uint32_t made = 32768; made == 32768;) {
        SampleStream_GetFrames(stream, piece.data(), 32768, &made);
        for (uint32_t i = 0; i < 2 * made; ++i)
            piece[i] = static_cast<int16_t>(lrintf(gain * piece[i] + (noise > 0 ? hiss(random) : 0)));
        fwrite(piece.data(), 4, made, file);
        bytes += made * 4;
    }
    SampleStream_End(stream);
    // The 44-byte header of a 16-bit stereo 44100 Hz PCM WAV, as little-endian words.
    const uint32_t filled[] = {0x46464952, 36 + bytes, 0x45564157, 0x20746D66, 16, 0x00020001, 44100, 176400,
                               0x00100004, 0x61746164, bytes};
    rewind(file);
    fwrite(filled, sizeof filled, 1, file);
    fclose(file);
    return path;
}

// A plain sample of `bytes` bytes: a tone under noise.
std::vector<uint8_t> sampleBytes(size_t bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> sample(bytes);
    for (size_t i = 0; i + 1 < sample.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(9000 * sin(i * 0.01) + static_cast<int>(random() % 2001) - 1000);
        sample[i] = static_cast<uint8_t>(s);
        sample[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    return sample;
}

// A recording of about 200 MB: a plain sample of 4.2 MB.
std::string writeLongRecording(float gain = 0.5f, float noise = 0.002f)
{
    const std::vector<uint8_t> sample = sampleBytes(4200000, 7);
    return writeRecording({{SamplePlain, sample.data(), 3, static_cast<uint32_t>(sample.size()), 0, 44100,
                            LittleEndian}},
                          gain, noise);
}

// The peak resident memory while one long recording is decoded, against the file's size
// (the goal: at most the file's size plus 64 MB), and the speed over real time.
void BM_ReceiveLongRecording(benchmark::State &state)
{
    const std::string path = writeLongRecording();
    struct stat info;
    stat(path.c_str(), &info);
    double seconds = 0;
    long peak = 0;
    long before = 0;
    for (auto _ : state) {
        before = statusKiB("VmRSS:");
        resetPeak();
        StreamReceiver *receiver = nullptr;
        receiver_decode_file(&receiver, path.c_str());
        ReceivedSignal signal;
        receiver_get_signal(receiver, &signal);
        if (!signal.intact)
            state.SkipWithError("the recording did not decode intact");
        seconds += static_cast<double>(signal.frames) / 44100.0;
        receiver_end(receiver);
        peak = statusKiB("VmHWM:");
    }
    unlink(path.c_str());
    state.counters["file MB"] = static_cast<double>(info.st_size) / 1e6;
    state.counters["peak RSS MB"] = static_cast<double>(peak) * 1024 / 1e6;
    state.counters["RSS over file MB"] = static_cast<double>(peak - before) * 1024 / 1e6 - info.st_size / 1e6;
    state.counters["x realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveLongRecording)->Unit(benchmark::kSecond)->Iterations(1);

// The peak resident memory while play's check reads the same 200 MB as a stream WAV:
// it follows the largest item (here the one sample of 4.2 MB), not the file.
void BM_ScanLongStream(benchmark::State &state)
{
    const std::string path = writeLongRecording(1.0f, 0);
    double seconds = 0;
    long peak = 0;
    long before = 0;
    for (auto _ : state) {
        before = statusKiB("VmRSS:");
        resetPeak();
        StreamScan *scan = nullptr;
        if (scan_file(&scan, path.c_str(), nullptr, nullptr) != SCAN_OK)
            state.SkipWithError("the stream did not pass");
        seconds += static_cast<double>(scan ? scan_frames(scan) : 0) / 44100.0;
        scan_free(scan);
        peak = statusKiB("VmHWM:");
    }
    unlink(path.c_str());
    state.counters["RSS over start MB"] = static_cast<double>(peak - before) * 1024 / 1e6;
    state.counters["x realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanLongStream)->Unit(benchmark::kSecond)->Iterations(1);

// vorlane-cli verify of a recording of 30 minutes (a send of four samples, the longest
// of 2.4 MB), as the user runs it: the peak resident memory of the process, which must
// stay under 64 MB whatever the recording's length, and the speed over real time.
void BM_VerifyThirtyMinuteRecording(benchmark::State &state)
{
    const std::vector<uint8_t> samples[] = {sampleBytes(2400000, 1), sampleBytes(2000000, 2), sampleBytes(1400000, 3),
                                            sampleBytes(750000, 4)};
    std::vector<StreamData> items;
    for (uint32_t i = 0; i < 4; ++i)
        items.push_back({SamplePlain, samples[i].data(), i, static_cast<uint32_t>(samples[i].size()), 0, 44100,
                         LittleEndian});
    const std::string path = writeRecording(items);
    struct stat info;
    stat(path.c_str(), &info);
    const double minutes = static_cast<double>(info.st_size - 44) / 4 / 44100 / 60;
    double seconds = 0;
    long peakKiB = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(VORLANE_CLI, VORLANE_CLI, "verify", path.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage = {};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("verify did not find the recording intact");
        peakKiB = usage.ru_maxrss > peakKiB ? usage.ru_maxrss : peakKiB;
        seconds += minutes * 60;
    }
    unlink(path.c_str());
    const double peakMB = static_cast<double>(peakKiB) * 1024 / 1e6;
    if (peakMB >= 64)
        state.SkipWithError("verify took 64 MB or more");
    state.counters["minutes"] = minutes;
    state.counters["file MB"] = static_cast<double>(info.st_size) / 1e6;
    state.counters["peak RSS MB"] = peakMB;
    state.counters["x realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VerifyThirtyMinuteRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
