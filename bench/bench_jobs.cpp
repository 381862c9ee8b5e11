#include "commands/commands.h"
#include "commands/process_thread.h"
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

constexpr int kFiles = 100;
constexpr uint32_t kSampleFrames = 4410; // a tenth of a second each

// The process's default output, set up before its first audio call: ALSA's file PCM
// over null, writing into a FIFO that a thread of this object drains as fast as it
// fills. The thread notes when the first sound of a stream arrives once it has been
// armed: the stream starts at once with its carrier, while the output opens with
// silence.
class FirstSound
{
public:
    FirstSound()
    {
        char pattern[] = "/tmp/vorlane-bench-XXXXXX";
        dir = mkdtemp(pattern);
        const std::string fifo = dir + "/capture.fifo";
        mkfifo(fifo.c_str(), 0600);
        FILE *config = fopen((dir + "/.asoundrc").c_str(), "w");
        fprintf(config,
                "pcm.!default {\n"
                "    type plug\n"
                "    slave { pcm \"capture\" format S16_LE rate 44100 channels 2 }\n"
                "}\n"
                "pcm.capture { type file slave.pcm \"null\" file \"%s\" format \"raw\" }\n",
                fifo.c_str());
        fclose(config);
        setenv("HOME", dir.c_str(), 1);
        // Opened before the output's: ALSA's open of the FIFO waits for a reader.
        input = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        reader = std::thread(&FirstSound::drain, this);
    }
    ~FirstSound()
    {
        quit = true;
        reader.join();
        close(input);
        std::filesystem::remove_all(dir);
    }

    const std::string &directory() const { return dir; }
    void arm() { armed = true; }
    bool heard() const { return !armed; }
    Clock::time_point heardAt() const { return when; }

private:
    void drain()
    {
        int16_t buffer[16384];
        while (!quit) {
            const ssize_t n = read(input, buffer, sizeof buffer);
            if (n <= 0) {
                usleep(100);
                continue;
            }
            for (ssize_t i = 0; armed && i < n / 2; i++) {
                if (buffer[i] != 0) {
                    when = Clock::now();
                    armed = false;
                }
            }
        }
    }

    std::string dir;
    int input = -1;
    std::atomic<bool> quit{false};
    std::atomic<bool> armed{false};
    std::atomic<Clock::time_point> when{};
    std::thread reader;
};

// The window's part: quiet, and cancelling the transport once the first sound is heard.
class Engines : public Converter, public Transporter
{
public:
    explicit Engines(const FirstSound &sound) : sound(sound) {}
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
    void transporterStarted() override {}
    bool transporterProgress(int, int, int, int) override { return !sound.heard(); }
    void transporterFinished() override {}

private:
    const FirstSound &sound;
};

void writeSource(const std::string &path, uint32_t seed, uint32_t frames = kSampleFrames)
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

// A drop of 100 short WAV files, from the start of the drop (each file pre-processed,
// the job started on its thread, converted and its stream loaded) to its first sound
// in the output.
void BM_SendToFirstSound(benchmark::State &state)
{
    static FirstSound sound;
    static int argc = 1;
    static char name[] = "vorlane-bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    std::vector<std::string> sources;
    for (int i = 0; i < kFiles; i++) {
        sources.push_back(sound.directory() + "/drop" + std::to_string(i) + ".wav");
        writeSource(sources.back(), i + 1);
    }
    Engines engines(sound);

    for (auto _ : state) {
        sound.arm();
        const Clock::time_point start = Clock::now();
        ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
        int slot = 0;
        for (const std::string &source : sources)
            worker->add(new CommandSampleTransport(slot++, source, CommandSampleTransport::TypeDefault));
        QThread *thread = new QThread(nullptr);
        worker->moveToThread(thread);
        QObject::connect(thread, &QObject::destroyed, &application, &QCoreApplication::quit);
        thread->start(QThread::InheritPriority);
        QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
        application.exec();
        if (!sound.heard()) {
            state.SkipWithError("the job made no sound");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(sound.heardAt() - start).count());
    }
    for (const std::string &source : sources)
        unlink(source.c_str());
}
BENCHMARK(BM_SendToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The phases of a job in which the user may stop it.
enum Phase { Preparing, Converting, Encoding, Writing, Loading, Playing };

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
        if (phase == Encoding)
            stop();
    }
    bool convertCancelled() override { return stopped; }
    void transporterStarted() override
    {
        if (phase == Loading)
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
    static FirstSound sound;
    static int argc = 1;
    static char name[] = "vorlane-bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    diagnostics_set_sinks(nullptr, nullptr);
    const Phase phase = static_cast<Phase>(state.range(0));
    const std::string source = sound.directory() + "/long.wav";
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
        addDrop(worker, 0, {source}, CommandSampleTransport::TypeDefault, {}, &engines.stopped);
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
    ->Arg(Encoding)
    ->Arg(Writing)
    ->Arg(Loading)
    ->Arg(Playing)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
