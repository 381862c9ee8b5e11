// What a musician waits for and what a small machine must hold, measured on the tool as
// it is run, a process of its own playing into an ALSA output that takes the audio in
// real time (a file PCM into a FIFO drained at 176400 bytes per second):
//  - the time from the start of `send` to the first sound in the output, for 1, 20 and
//    100 files;
//  - the peak resident memory of a played `send` of a 20-sample kit that just fits the
//    sampler (3.9 MB, about 18 minutes of signal), and of `play` of its stream file;
//  - the CPU time of `send -o` of 100 files.
// The played runs are stopped a few seconds into the transport: what they hold by then is
// all a longer run would hold. VORLANE_BENCH_CLI names another build of the tool to
// measure (an older one, for a before-and-after figure).
#include "bench_output.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kKitFiles = 20;
constexpr uint32_t kKitFrames = 97500; // 195 KB each: 3.9 MB in all
constexpr int kDropFiles = 100;
constexpr uint32_t kDropFrames = 2 * 44100;
// How long a played run goes on after its first sound before it is stopped.
constexpr auto kPlayedFor = std::chrono::seconds(3);

const char *tool()
{
    const char *other = getenv("VORLANE_BENCH_CLI");
    return other && *other ? other : VORLANE_CLI;
}

// A mono 16-bit WAV at 44100 Hz: noise (which the compressor cannot shorten) or a tone
// under a little noise.
void writeSource(const std::string &path, uint32_t frames, uint32_t seed, bool noise)
{
    FILE *file = fopen(path.c_str(), "wb");
    const uint32_t dataBytes = frames * 2;
    const uint32_t header[] = {0x46464952, 36 + dataBytes, 0x45564157, 0x20746d66, 16,
                               0x00010001, 44100, 44100 * 2, 0x00100002, 0x61746164, dataBytes};
    fwrite(header, sizeof header, 1, file);
    std::vector<int16_t> samples(frames);
    uint32_t state = seed;
    for (uint32_t i = 0; i < frames; i++) {
        state = state * 1664525u + 1013904223u;
        samples[i] = noise ? static_cast<int16_t>(state >> 16)
                           : static_cast<int16_t>((i % 100) * 200 - 10000 + (state >> 26));
    }
    fwrite(samples.data(), 2, frames, file);
    fclose(file);
}

// The files of the measurements, the kit and the 100-file drop, beside an output that
// takes the audio in real time.
class Bench
{
public:
    Bench()
    {
        for (int i = 0; i < kKitFiles; i++) {
            kit.push_back(output.directory() + "/kit" + std::to_string(i) + ".wav");
            writeSource(kit.back(), kKitFrames, i + 1, true);
        }
        for (int i = 0; i < kDropFiles; i++) {
            drop.push_back(output.directory() + "/drop" + std::to_string(i) + ".wav");
            writeSource(drop.back(), kDropFrames, i + 1, false);
        }
    }

    // Runs the tool with HOME at the output; a played run is stopped kPlayedFor after its
    // first sound. The time to that sound (0 when there was none) and the child's usage.
    struct Run {
        double firstSoundSeconds = 0;
        rusage usage = {};
        int status = -1;
    };
    Run run(const std::vector<std::string> &args, bool played)
    {
        std::vector<std::string> all = {tool()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        output.arm();
        Run result;
        const BenchOutput::Clock::time_point start = BenchOutput::Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", output.directory().c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (played) {
            while (!output.hasHeard() && waitpid(pid, &status, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (output.hasHeard()) {
                result.firstSoundSeconds = std::chrono::duration<double>(output.heardAt() - start).count();
                std::this_thread::sleep_for(kPlayedFor);
                kill(pid, SIGINT);
            }
        }
        wait4(pid, &status, 0, &result.usage);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    BenchOutput output;
    std::vector<std::string> kit;
    std::vector<std::string> drop;
};

Bench &bench()
{
    static Bench instance;
    return instance;
}

double kibToMiB(long kib)
{
    return kib / 1024.0;
}

// Start to first sound: 1 file of the kit, the whole kit, the 100-file drop.
void BM_SendToFirstSound(benchmark::State &state)
{
    const int files = static_cast<int>(state.range(0));
    const std::vector<std::string> &sources = files == kDropFiles ? bench().drop : bench().kit;
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), sources.begin(), sources.begin() + files);
    for (auto _ : state) {
        const Bench::Run run = bench().run(args, true);
        if (run.firstSoundSeconds == 0) {
            state.SkipWithError("the run made no sound");
            break;
        }
        state.SetIterationTime(run.firstSoundSeconds);
    }
}
BENCHMARK(BM_SendToFirstSound)
    ->ArgName("files")
    ->Arg(1)
    ->Arg(kKitFiles)
    ->Arg(kDropFiles)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The peak resident memory of a played send of the kit.
void BM_SendKitPeakResident(benchmark::State &state)
{
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), bench().kit.begin(), bench().kit.end());
    long peak = 0;
    for (auto _ : state) {
        const Bench::Run run = bench().run(args, true);
        if (run.firstSoundSeconds == 0) {
            state.SkipWithError("the run made no sound");
            break;
        }
        peak = std::max(peak, run.usage.ru_maxrss);
    }
    state.counters["peak_resident_MiB"] = kibToMiB(peak);
}
BENCHMARK(BM_SendKitPeakResident)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peak resident memory of `play` of the kit's stream file.
void BM_PlayKitStreamPeakResident(benchmark::State &state)
{
    const std::string stream = bench().output.directory() + "/kit-stream.wav";
    std::vector<std::string> make = {"send", "-o", stream};
    make.insert(make.end(), bench().kit.begin(), bench().kit.end());
    if (bench().run(make, false).status != 0) {
        state.SkipWithError("the kit's stream was not written");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const Bench::Run run = bench().run({"play", stream}, true);
        if (run.firstSoundSeconds == 0) {
            state.SkipWithError("the run made no sound");
            break;
        }
        peak = std::max(peak, run.usage.ru_maxrss);
    }
    state.counters["peak_resident_MiB"] = kibToMiB(peak);
    unlink(stream.c_str());
}
BENCHMARK(BM_PlayKitStreamPeakResident)->Unit(benchmark::kMillisecond)->Iterations(3);

// The CPU time (user and system) of `send -o` of the 100-file drop.
void BM_SendOutput100FilesCpu(benchmark::State &state)
{
    const std::string stream = bench().output.directory() + "/drop-stream.wav";
    std::vector<std::string> args = {"send", "-o", stream};
    args.insert(args.end(), bench().drop.begin(), bench().drop.end());
    for (auto _ : state) {
        const Bench::Run run = bench().run(args, false);
        if (run.status != 0) {
            state.SkipWithError("the stream was not written");
            break;
        }
        const double cpu = run.usage.ru_utime.tv_sec + run.usage.ru_utime.tv_usec / 1e6 + run.usage.ru_stime.tv_sec +
                           run.usage.ru_stime.tv_usec / 1e6;
        state.SetIterationTime(cpu);
    }
    unlink(stream.c_str());
}
BENCHMARK(BM_SendOutput100FilesCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
