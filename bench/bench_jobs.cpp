#include "bench_output.h"

#include "commands/commands.h"
#include "job/process_thread.h"
#include "diagnostics/diagnostics.h"
#include "drop/drop.h"
#include "record/record.h"
#include "record/record_writer.h"
#include "signal/format.h"
#include "transporter/transporter.h"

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
#include <sys/file.h>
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

// This process's output, which takes audio as a sound card does: chosen before the
// process's first audio call, once.
BenchOutput &processOutput()
{
    static BenchOutput output;
    setenv("HOME", output.directory().c_str(), 1);
    return output;
}

// The time from a stop in each phase of a job to the job's end (its account reported,
// its files removed): a drop of one long file (about 48 seconds of sound).
void BM_StopToEnd(benchmark::State &state)
{
    BenchOutput &output = processOutput();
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
        drop_add({source}, 0, IMPORTER_MODE_DEFAULT, {}, SignalMaxBits, worker, &engines.stopped);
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

namespace {

// Four seconds of a stream that a job plays, in which the largest sample one send
// accepts arrives a second in: what the job's transport thread then does is what a job
// does (it tells the record writer; the sample's identity was taken when it was
// prepared), while the record writer writes a record of 100 samples beside it.
class ArrivingSource : public TransporterSource
{
public:
    explicit ArrivingSource(RecordWriter *writer) : writer(writer)
    {
        largest.kind = RecordItem::Sample;
        largest.slot = 99;
        largest.sample.file = "/music/the longest sample one send takes.wav";
        largest.sample.bytes = SignalSampleMaxBytes;
        largest.sample.sampleRate = 44100;
        largest.sample.bits = 16;
        largest.sample.sha256 = std::string(64, 'e');
        record_writer_begin(writer, largest);
    }
    uint64_t length() const override { return 4 * 44100; }
    bool read(int16_t *frames, uint32_t count) override
    {
        for (uint32_t i = 0; i < 2 * count; ++i) {
            state = state * 1664525u + 1013904223u;
            frames[i] = static_cast<int16_t>(state >> 17);
        }
        return true;
    }
    void played(uint64_t frames) override
    {
        if (!arrived && frames >= 44100) {
            record_writer_arrive(writer, largest);
            arrived = true;
        }
    }

private:
    RecordWriter *writer;
    RecordItem largest;
    uint32_t state = 1;
    bool arrived = false;
};

class QuietTransporter : public Transporter
{
public:
    void transporterStarted() override {}
    bool transporterProgress(int, int, int, int) override { return true; }
    void transporterFinished() override {}
};

} // namespace

// The ring's lowest fill while the largest sample one send accepts arrives and is
// recorded (lowest_fill_ms, of about 1500), with the record's lock free (arg 0) or held
// by another process for the whole transport (arg 1): the record waits, never the
// signal, so the fill never comes near zero and the output never runs dry.
void BM_RingFillAsTheLargestSampleArrives(benchmark::State &state)
{
    processOutput();
    diagnostics_set_sinks(nullptr, nullptr);
    char pattern[] = "/tmp/vorlane-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const char *before = getenv("XDG_STATE_HOME");
    const std::string outer = before ? before : "";
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
    const std::string path = record_path();
    record_change(path, [](SamplerRecord *record) {
        for (int slot = 0; slot < SignalSlots; ++slot) {
            record->slot[slot].state = RECORD_SAMPLE;
            record->slot[slot].sample = {"/music/sample " + std::to_string(slot) + ".wav", 40000, 22050, 16,
                                         std::string(64, 'a'), {}, IMPORTER_MODE_DEFAULT, 1700000000};
        }
    });
    const bool lockHeld = state.range(0) == 1;
    uint32_t lowest = Transporter::RingFrames;
    int dry = 0;
    for (auto _ : state) {
        const int held = open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        if (lockHeld)
            flock(held, LOCK_EX);
        RecordWriter *writer = record_writer_open(path);
        ArrivingSource source(writer);
        QuietTransporter transporter;
        dry += transporter.play(&source) == Transporter::TransportRanDry;
        lowest = std::min(lowest, transporter.lowestRingFill());
        close(held); // lets the writer go on
        record_writer_close(writer);
    }
    state.counters["lowest_fill_ms"] = lowest * 1000.0 / 44100;
    state.counters["ran_dry"] = dry;
    std::filesystem::remove_all(folder);
    if (before)
        setenv("XDG_STATE_HOME", outer.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}
BENCHMARK(BM_RingFillAsTheLargestSampleArrives)
    ->ArgName("lock_held")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
