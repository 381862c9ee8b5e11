// Pre-processing of a 60-second stereo 16-bit 44100 Hz file in each mode, disk to disk.
// The counter x_realtime is seconds of audio per second of work; the goal is at least 100.
#include "preprocessor/preprocessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSeconds = 60;
constexpr uint32_t kRate = 44100;

void put(std::vector<uint8_t> &bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The source file and the output, in a directory of their own for the whole run.
class Files
{
public:
    Files()
    {
        char pattern[] = "/tmp/vorlane-bench-XXXXXX";
        directory = mkdtemp(pattern);
        source = directory + "/source.wav";
        destination = directory + "/out.wav";

        const uint32_t frames = kSeconds * kRate;
        std::vector<uint8_t> wav;
        wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
        put(wav, 36 + frames * 4, 4);
        wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put(wav, 16, 4);
        put(wav, 1, 2);
        put(wav, 2, 2);
        put(wav, kRate, 4);
        put(wav, kRate * 4, 4);
        put(wav, 4, 2);
        put(wav, 16, 2);
        wav.insert(wav.end(), {'d', 'a', 't', 'a'});
        put(wav, frames * 4, 4);
        for (uint32_t i = 0; i < frames; ++i) {
            put(wav, static_cast<uint16_t>(static_cast<int16_t>(20000 * std::sin(i * 0.0627))), 2);
            put(wav, static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(i * 0.0311))), 2);
        }
        FILE *file = fopen(source.c_str(), "wb");
        fwrite(wav.data(), 1, wav.size(), file);
        fclose(file);
    }
    ~Files() { std::filesystem::remove_all(directory); }

    std::string directory;
    std::string source;
    std::string destination;
};

const Files &files()
{
    static const Files instance;
    return instance;
}

std::unique_ptr<PreProcessor> makePreProcessor(int mode)
{
    const Files &f = files();
    if (mode == 0)
        return std::make_unique<PreProcessorDefault>(f.source.c_str(), f.destination.c_str());
    return std::make_unique<PreProcessorTimeStretch>(
        f.source.c_str(), f.destination.c_str(),
        mode == 1 ? PreProcessorTimeStretch::ModeX2 : PreProcessorTimeStretch::ModeX4);
}

void BM_PreProcess(benchmark::State &state, int mode)
{
    files();
    // convert prints both format records on standard output, which would break up the
    // benchmark's table: it goes to /dev/null while the loop runs.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    int result = 0;
    for (auto _ : state) {
        result = makePreProcessor(mode)->convert();
        if (result != 0)
            break;
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    if (result != 0)
        state.SkipWithError("the conversion failed");
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_PreProcess, default, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PreProcess, x2, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PreProcess, x4, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
