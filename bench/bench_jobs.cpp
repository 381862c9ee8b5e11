#include "bench_output.h"

#include "commands/commands.h"
#include "job/process_thread.h"
#include "diagnostics/diagnostics.h"
#include "drop/drop.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void writeSource(const std::string &path, uint32_t seed, uint32_t frames)
{
    FILE *file = fopen(path.c_str(), "wb");
    const uint32_t dataBytes = frames * 2;
    const uint32_t header[] = {0x46464952, 36 + dataBytes, 0x45564157, 0x20746d66, 16,
                               0x00010001, 44100, 44100 * 2, 0x00100002, 0x61746164, dataBytes};
    fwrite(header, sizeof header, 1, file);
    uint32_t state = seed;
    for (uint32_t i = 0; i < frames; i++) {
        state = state * 1664525u + 1013904223u;
        const int16_t sample = static_cast<int16_t>(state >> 16);
        fwrite(&sample, 2, 1, file);
    }
    fclose(file);
}

// The phases of a job in which the user may stop it: a played job prepares, loads and
// compresses its files, then makes its stream as it plays it; a job given an output file
// writes the stream there instead of playing.
enum Phase { Preparing, Converting, Compressing, Writing, Starting, Playing };

// The window's part for a job that is stopped in one phase: the stop is asked for as the
// phase is under way (noted when), and the job reports its end (noted when).
class StoppingEngines : public Converter, public Transporter
{
public:
    explicit StoppingEngines(Phase phase) : phase(phase) {}

    // While writing, a watcher stops the job as soon as the stream's partial file (the
    // store writes beside the final name, then renames) appears.
    int execute(const char *outPath, std::vector<Command *> commands) override
    {
        std::atomic<bool> done{false};
        std::thread watcher;
        if (phase == Writing) {
            const std::string directory = std::filesystem::path(outPath).parent_path();
            watcher = std::thread([this, directory, &done] {
                while (!done && !stopped) {
                    for (const auto &entry : std::filesystem::directory_iterator(directory))
                        if (entry.path().extension() == ".part")
                            stop();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        const int result = Converter::execute(outPath, commands);
        done = true;
        if (watcher.joinable())
            watcher.join();
        return result;
    }
    using Transporter::execute;

    void convertStarted() override {}
    void convertProgress(int current, int total) override
    {
        if (phase == Converting && current > total / 4)
            stop();
    }
    void convertFinished() override
    {
        if (phase == Compressing)
            stop();
    }
    bool convertCancelled() override { return stopped; }
    void transporterStarted() override
    {
        if (phase == Starting)
            stop();
    }
    bool transporterProgress(int, int, int, int) override
    {
        // Right after a report: the stop must not wait for the next one.
        const bool goOn = !stopped;
        if (phase == Playing)
            stop();
        return goOn;
    }
    void transporterFinished() override {}
    bool transporterCancelled() override { return stopped; }

    void stop()
    {
        if (!stopped.exchange(true))
            stoppedAt = Clock::now();
    }

    const Phase phase;
    std::atomic<bool> stopped{false};
    Clock::time_point stoppedAt;
};

// The time from a stop in each phase of a job to the job's end (its account reported,
// its files removed): a drop of one long file (about 48 seconds of sound).
void BM_StopToEnd(benchmark::State &state)
{
    static BenchOutput output;
    setenv("HOME", output.directory().c_str(), 1);
    static int argc = 1;
    static char name[] = "vorlane-bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    diagnostics_set_sinks(nullptr, nullptr);
    const Phase phase = static_cast<Phase>(state.range(0));
    const std::string source = output.directory() + "/long.wav";
    writeSource(source, 7, 1u << 21);
    double worst = 0;

    for (auto _ : state) {
        StoppingEngines engines(phase);
        ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
        Clock::time_point endedAt;
        QObject::connect(worker, &ProcessThread::signalAccountReady, worker,
                         [&endedAt] { endedAt = Clock::now(); }, Qt::DirectConnection);
        std::thread stopper;
        if (phase == Preparing)
            stopper = std::thread([&engines] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                engines.stop();
            });
        drop_add({source}, 0, IMPORTER_MODE_DEFAULT, {}, worker, &engines.stopped);
        if (phase == Writing)
            worker->setOutput(output.directory() + "/out.wav");
        if (stopper.joinable())
            stopper.join();
        QThread *thread = new QThread(nullptr);
        worker->moveToThread(thread);
        QObject::connect(thread, &QObject::destroyed, &application, &QCoreApplication::quit);
        thread->start(QThread::InheritPriority);
        QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
        application.exec();
        if (!engines.stopped) {
            state.SkipWithError("the job ended before the phase was reached");
            break;
        }
        const double seconds = std::chrono::duration<double>(endedAt - engines.stoppedAt).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst * 1000;
    unlink(source.c_str());
}
BENCHMARK(BM_StopToEnd)
    ->ArgName("phase")
    ->Arg(Preparing)
    ->Arg(Converting)
    ->Arg(Compressing)
    ->Arg(Writing)
    ->Arg(Starting)
    ->Arg(Playing)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
