// Decoding and preparing a 60-second stereo 44100 Hz file of each kind, disk to disk,
// through importer_prepare (the road of send, prepare and the window). The counter
// x_realtime is seconds of audio per second of work; the goal is at least 200 for FLAC
// and MP3. The WAV row is the pre-processor's road; the fitted row adds every step.
#include "importer/importer.h"

#include <benchmark/benchmark.h>

#include <sndfile.h>

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 60;
constexpr int kRate = 44100;

// A tone on each channel, written by libsndfile in the given format.
bool writeSource(const std::string &path, int format)
{
    SF_INFO info = {};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::vector<double> frames(2 * kRate);
    bool ok = true;
    for (int second = 0; second < kSeconds && ok; ++second) {
        for (int i = 0; i < kRate; ++i) {
            const double t = second + i / static_cast<double>(kRate);
            frames[2 * i] = 0.6 * sin(2 * M_PI * 440 * t);
            frames[2 * i + 1] = 0.4 * sin(2 * M_PI * 523.25 * t);
        }
        ok = sf_writef_double(file, frames.data(), kRate) == kRate;
    }
    return sf_close(file) == 0 && ok;
}

class Sources
{
public:
    Sources()
    {
        char pattern[] = "/tmp/vorlane-bench-import-XXXXXX";
        directory = mkdtemp(pattern);
        ok = writeSource(path("wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16) &&
             writeSource(path("flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16) &&
             writeSource(path("mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    }
    ~Sources() { std::filesystem::remove_all(directory); }

    std::string path(const char *extension) const { return directory + "/source." + extension; }
    std::string output() const { return directory + "/out.wav"; }

    std::string directory;
    bool ok;
};

const Sources &sources()
{
    static const Sources instance;
    return instance;
}

void BM_Prepare(benchmark::State &state, const char *extension, IMPORTER_FIT fit)
{
    const Sources &s = sources();
    if (!s.ok) {
        state.SkipWithError("the sources could not be written");
        return;
    }
    // The WAV road prints both format records on standard output, which would break up
    // the benchmark's table: it goes to /dev/null while the loop runs.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    int result = IMPORTER_OK;
    for (auto _ : state) {
        result = importer_prepare(s.path(extension).c_str(), s.output().c_str(), IMPORTER_MODE_DEFAULT, &fit, nullptr);
        if (result != IMPORTER_OK)
            break;
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    if (result != IMPORTER_OK)
        state.SkipWithError(importer_result_text(result));
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

const IMPORTER_FIT kNothing = {};
const IMPORTER_FIT kEveryStep = {IMPORTER_CHANNEL_MIX, 1, -60.0, 1, -1.0, 31250};

BENCHMARK_CAPTURE(BM_Prepare, wav16_stereo, "wav", kNothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Prepare, flac16_stereo, "flac", kNothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Prepare, mp3_stereo, "mp3", kNothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Prepare, flac16_stereo_every_step, "flac", kEveryStep)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
