// Decoding and preparing a 60-second stereo 44100 Hz file of each kind, disk to disk,
// through importer_prepare (the road of send, prepare and the window). The counter
// x_realtime is seconds of audio per second of work; the goal is at least 200 for FLAC
// and MP3. The WAV row is the pre-processor's road; the fitted row adds every step.
// BM_StopInFitting: how long a stop in each fitting step of a 30-minute 96 kHz file
// takes to end the preparation; the goal is well under the 250 ms a stop is promised in.
#include "diagnostics/diagnostics.h"
#include "importer/importer.h"

#include <benchmark/benchmark.h>

#include <sndfile.h>

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

void BM_Prepare(benchmark::State &state, const char *extension, ImporterFit fit)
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

const ImporterFit kNothing = {};
const ImporterFit kEveryStep = {IMPORTER_CHANNEL_MIX, 1, -60.0, 1, -1.0, 31250};

BENCHMARK_CAPTURE(BM_Prepare, wav16_stereo, "wav", kNothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Prepare, flac16_stereo, "flac", kNothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Prepare, mp3_stereo, "mp3", kNothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Prepare, flac16_stereo_every_step, "flac", kEveryStep)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The core's notes, read as they are written: once one names the step, the stop is
// asked for, and when.
struct StopAtStep {
    const char *step;
    std::atomic<bool> cancel{false};
    std::chrono::steady_clock::time_point askedAt;
};

ssize_t takeNote(void *cookie, const char *text, size_t size)
{
    StopAtStep *stop = static_cast<StopAtStep *>(cookie);
    if (!stop->cancel && std::string(text, size).find(stop->step) != std::string::npos) {
        stop->askedAt = std::chrono::steady_clock::now();
        stop->cancel = true;
    }
    return static_cast<ssize_t>(size);
}

// A mono 16-bit file of 30 minutes at 96 kHz (a tone at -6 dBFS), trimmed, normalized,
// resampled to 16000 Hz and halved (x2): the stop comes as the step begins. The trim
// level is below the tone, but for the trim's own row: there nothing reaches it, and
// the scan runs through the whole file.
void BM_StopInFitting(benchmark::State &state, const char *step, double trimDbfs)
{
    static const std::string source = sources().directory + "/long96k.wav";
    static const bool written = [] {
        SF_INFO info = {};
        info.samplerate = 96000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *file = sf_open(source.c_str(), SFM_WRITE, &info);
        std::vector<double> second(96000);
        bool ok = file != nullptr;
        for (int s = 0; s < 30 * 60 && ok; ++s) {
            for (int i = 0; i < 96000; ++i)
                second[i] = 0.5 * sin(2 * M_PI * 440 * (s + i / 96000.0));
            ok = sf_writef_double(file, second.data(), 96000) == 96000;
        }
        return file && sf_close(file) == 0 && ok;
    }();
    if (!written) {
        state.SkipWithError("the source could not be written");
        return;
    }
    const ImporterFit fit = {IMPORTER_CHANNEL_FIRST, 1, trimDbfs, 1, -1.0, 16000};
    double worst = 0;
    for (auto _ : state) {
        StopAtStep stop{step, {false}, {}};
        FILE *notes = fopencookie(&stop, "w", {nullptr, takeNote, nullptr, nullptr});
        setvbuf(notes, nullptr, _IONBF, 0);
        diagnostics_set_sinks(notes, nullptr);
        const int result = importer_prepare(source.c_str(), sources().output().c_str(), IMPORTER_MODE_X2, &fit,
                                            nullptr, &stop.cancel);
        const auto endedAt = std::chrono::steady_clock::now();
        diagnostics_set_sinks(nullptr, nullptr);
        fclose(notes);
        if (result != IMPORTER_ERROR_CANCELLED) {
            state.SkipWithError("the preparation was not stopped");
            break;
        }
        const double seconds = std::chrono::duration<double>(endedAt - stop.askedAt).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst * 1000;
}

// Each step with the trim level of its row.
const struct {
    const char *name;
    const char *note;
    double trimDbfs;
} kStopSteps[] = {
    {"trim", ": trimming", -3.0},
    {"normalize", ": normalizing", -90.0},
    {"resample", ": resampling", -90.0},
    {"average", ": the mean of", -90.0},
    {"store", ": storing", -90.0},
};

const bool kStopStepsRegistered = [] {
    for (const auto &step : kStopSteps)
        benchmark::RegisterBenchmark((std::string("BM_StopInFitting/") + step.name).c_str(), BM_StopInFitting,
                                     step.note, step.trimDbfs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    return true;
}();

} // namespace
