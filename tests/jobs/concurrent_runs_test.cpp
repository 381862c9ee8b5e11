// Several runs at once, as a user gets them with two terminals and the window open: two
// vorlane-cli jobs and a window job (a ProcessThread in this process, played into an ALSA
// output faster than a sound card) start in rounds, at different offsets from each other. The receiver decodes
// every stream: each must hold that run's own samples in that run's slots, and every
// stream handed to a caller must still be there, intact, when all the runs have ended.
#include "cli_process.h"

#include "audio_harness.h"
#include "fresh_tmp.h"
#include "wav_files.h"

#include "commands/commands.h"
#include "job/process_thread.h"
#include "commands/tempfile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "jobs_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return &app;
}

// The window's engines, with the stream a job plays also written aside (the very frames
// it plays, by the converter on the side), so that it can be decoded.
class CapturingEngines : public Converter, public Transporter
{
public:
    explicit CapturingEngines(std::string copy) : copy(std::move(copy)) {}

    int load(const std::vector<Command *> &commands) override
    {
        const int loaded = Converter::load(commands);
        if (loaded == ConvertOk)
            write(copy.c_str(), commands);
        return loaded;
    }
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
    void transporterStarted() override {}
    bool transporterProgress(int, int, int, int) override { return true; }
    void transporterFinished() override {}

    const std::string copy;
};

// A stream handed to a caller, the texts that say what it must hold, and its bytes
// when its run had ended.
struct HandedOver {
    std::string path;
    std::vector<std::string> texts;
    std::vector<uint8_t> bytes;
};

class ConcurrentRunsTest : public FreshTmpTest
{
protected:
    void SetUp() override
    {
        FreshTmpTest::SetUp();
        if (IsSkipped())
            return;
        useFastOutputInThisProcess();
        application();
    }

    // A mono 16-bit noise sample of its own for each seed, and the sample the
    // pre-processor makes of it, for the texts the receiver compares against.
    std::string sample(const std::string &name, size_t frames, uint32_t seed)
    {
        std::vector<int32_t> samples(frames);
        uint32_t state = seed * 2654435761u + 1;
        for (int32_t &s : samples) {
            state = state * 1664525u + 1013904223u;
            s = static_cast<int16_t>(state >> 16);
        }
        writeBytes(dir->file(name), pcmWav(1, 44100, 16, samples));
        const ProcessResult prepared = runProcess({getenv("VORLANE_CLI"), "prepare", "default", dir->file(name),
                                                   dir->file("prepared-" + name)});
        EXPECT_EQ(prepared.status, 0) << prepared.err;
        return dir->file(name);
    }

    std::string text(int slot, const std::string &source)
    {
        return "s" + std::to_string(slot) + "c16:" + fs::path(source).parent_path().string() + "/prepared-" +
               fs::path(source).filename().string();
    }

    // 0 when the stream is intact and holds exactly what the texts send.
    static int verify(const std::string &stream, const std::vector<std::string> &texts)
    {
        std::vector<std::string> args = {getenv("VORLANE_CLI"), "verify", stream, "--against"};
        args.insert(args.end(), texts.begin(), texts.end());
        const ProcessResult run = runProcess(args);
        return run.status;
    }
};

struct Round {
    int secondStartsAfterUs; // after the first command line
    int windowStartsAfterUs; // after the second
};

const Round kRounds[] = {
    {0, 0}, {1000, 300}, {10000, 2000}, {300, 15000}, {25000, 5000}, {3000, 40000},
};

TEST_F(ConcurrentRunsTest, EveryRunSendsItsOwnSamplesAndKeepsWhatItHandedOver)
{
    std::vector<HandedOver> handedOver;
    for (size_t r = 0; r < std::size(kRounds); ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        const std::string n = std::to_string(r);
        const uint32_t seed = static_cast<uint32_t>(r) * 10;
        const std::string a1 = sample("a1-" + n + ".wav", 2205, seed + 1);
        const std::string a2 = sample("a2-" + n + ".wav", 22050, seed + 2);
        const std::string b1 = sample("b1-" + n + ".wav", 2205, seed + 3);
        const std::string w1 = sample("w1-" + n + ".wav", 4410, seed + 4);
        const std::string w2 = sample("w2-" + n + ".wav", 2205, seed + 5);
        // The two command lines take turns at printing their stream and writing it
        // to an output file.
        const bool firstPrints = r % 2 == 0;
        const std::string firstOutput = dir->file("first-" + n + ".wav");
        const std::string secondOutput = dir->file("second-" + n + ".wav");
        std::vector<std::string> firstCall = {"send", "--slot", "1", a1, a2};
        std::vector<std::string> secondCall = {"send", "--slot", "50", b1};
        if (firstPrints) {
            firstCall.push_back("--no-play");
            secondCall.insert(secondCall.end(), {"-o", secondOutput});
        } else {
            firstCall.insert(firstCall.end(), {"--output", firstOutput});
            secondCall.push_back("--no-play");
        }

        CliProcess first(firstCall);
        usleep(kRounds[r].secondStartsAfterUs);
        CliProcess second(secondCall);
        usleep(kRounds[r].windowStartsAfterUs);

        // The window's drop: commands built (and pre-processed) on this thread, then
        // the job on a thread of its own.
        CapturingEngines engines(dir->file("window-" + n + ".wav"));
        ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
        worker->add(new CommandSampleTransport(20, w1, IMPORTER_MODE_DEFAULT));
        worker->add(new CommandSampleTransport(21, w2, IMPORTER_MODE_DEFAULT));
        QThread *thread = new QThread(nullptr);
        worker->moveToThread(thread);
        QEventLoop loop;
        QObject::connect(thread, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        thread->start(QThread::InheritPriority);
        QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
        loop.exec();

        ASSERT_EQ(first.wait(), 0) << first.err();
        ASSERT_EQ(second.wait(), 0) << second.err();
        const auto printed = [](const CliProcess &run) {
            std::istringstream out(run.out());
            std::string last;
            for (std::string line; std::getline(out, line);)
                last = line;
            return last;
        };
        const HandedOver streams[] = {
            {firstPrints ? printed(first) : firstOutput, {text(1, a1), text(2, a2)}, {}},
            {firstPrints ? secondOutput : printed(second), {text(50, b1)}, {}},
        };
        for (const HandedOver &stream : streams) {
            EXPECT_EQ(verify(stream.path, stream.texts), 0) << stream.path;
            handedOver.push_back(stream);
            handedOver.back().bytes = readBytes(stream.path);
        }
        EXPECT_EQ(verify(engines.copy, {text(20, w1), text(21, w2)}), 0);
    }

    std::set<std::string> paths;
    for (const HandedOver &stream : handedOver) {
        EXPECT_TRUE(readBytes(stream.path) == stream.bytes) << stream.path << " changed after its run";
        paths.insert(stream.path);
    }
    EXPECT_EQ(paths.size(), handedOver.size());
    // What is left under $TMPDIR/Vorlane: the printed streams, and this process's own
    // directory, which the window job left empty.
    tempfile_cleanup();
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(vorlaneTmp()))
        EXPECT_TRUE(paths.count(entry.path().string())) << entry.path();
}

} // namespace
