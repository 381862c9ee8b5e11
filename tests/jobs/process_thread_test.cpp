// Jobs run the way the window runs them: a ProcessThread with real commands, the real
// converter and transporter playing into an ALSA output faster than a sound card, on a
// QThread of its own.
#include "commands/commands.h"
#include "job/process_thread.h"
#include "commands/tempfile.h"
#include "drop/drop.h"

#include "audio_harness.h"
#include "fresh_tmp.h"
#include "private_mounts.h"
#include "resident_memory.h"
#include "temp_dir.h"
#include "wav_files.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Everything the engines tell, in order, with the thread that told it.
class RecordingEngines : public Converter, public Transporter
{
public:
    struct Call {
        std::string what;
        QThread *thread;
    };

    void convertStarted() override
    {
        note("convertStarted");
        if (stopAtFirstConversion)
            stop = true;
    }
    void convertProgress(int, int) override { note("convertProgress"); }
    void convertFinished() override { note("convertFinished"); }
    void transporterStarted() override
    {
        note("transporterStarted");
        if (stopAtTransportStart)
            stop = true;
    }
    bool transporterCancelled() override { return stop; }
    bool transporterProgress(int, int, int, int) override
    {
        note("transporterProgress");
        return !cancelAtFirstReport;
    }
    void transporterFinished() override { note("transporterFinished"); }
    bool convertCancelled() override { return stop; }


    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

    // The calls' names without repeats: the shape of the job.
    std::vector<std::string> shape()
    {
        std::vector<std::string> names;
        for (const Call &call : calls()) {
            if (names.empty() || names.back() != call.what)
                names.push_back(call.what);
        }
        return names;
    }

    bool cancelAtFirstReport = false;
    bool stopAtTransportStart = false;
    bool stopAtFirstConversion = false;
    std::atomic<bool> stop{false};

private:
    void note(const char *what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back({what, QThread::currentThread()});
    }

    std::mutex mutex;
    std::vector<Call> recorded;
};

QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "jobs_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return &app;
}

// The next temporary name, the one the next job's stream will take, without using it up.
std::string nameAfter(const std::string &name)
{
    const size_t digits = name.size() - strlen("000000.wav");
    char number[16];
    snprintf(number, sizeof number, "%06d.wav", std::stoi(name.substr(digits)) + 1);
    return name.substr(0, digits) + number;
}

// Jobs name their files in $TMPDIR/Vorlane, which is this process's own.
class ProcessThreadTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // While the process has one thread: a full disk is a small file system mounted
        // in a namespace of the process's own.
        mayMount = enterPrivateMounts();
        useFastOutputInThisProcess();
        application();
    }

    // Runs the job as the window starts it and waits until it has been released.
    void run(ProcessThread *worker)
    {
        QThread *thread = new QThread(nullptr);
        worker->moveToThread(thread);
        jobThread = thread;
        jobWorker = worker;
        QEventLoop loop;
        QObject::connect(worker, &ProcessThread::signalAccountReady, &loop,
                         [this](const JobAccount &ended) { account = ended; });
        QObject::connect(thread, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        thread->start(QThread::InheritPriority);
        QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
        loop.exec();
        // The worker goes when its thread ends, before the thread object itself.
        ASSERT_TRUE(jobThread.isNull()) << "the job did not end";
        ASSERT_TRUE(jobWorker.isNull());
    }

    // The name the next job's stream takes once all its commands are made.
    static std::string nextStreamName()
    {
        char name[1024];
        return nameAfter(tempfile_create(name, sizeof name));
    }

    std::string sample(const std::string &name)
    {
        writeBytes(dir.file(name), pcmWav(1, 44100, 16, std::vector<int32_t>(2000, 3000)));
        return dir.file(name);
    }

    static bool mayMount;
    JobAccount account;
    RecordingEngines engines;
    TempDir dir;
    QPointer<QThread> jobThread;
    QPointer<ProcessThread> jobWorker;
};

bool ProcessThreadTest::mayMount = false;

// The files under $TMPDIR/Vorlane (the runs' directories themselves aside).
std::vector<std::string> leftInTemporaryDirectory()
{
    std::vector<std::string> names;
    if (fs::exists(vorlaneTmp())) {
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(vorlaneTmp()))
            if (!entry.is_directory())
                names.push_back(entry.path().string());
    }
    return names;
}

TEST_F(ProcessThreadTest, ConvertsThenPlaysOnTheJobsThreadAndLeavesNothingBehind)
{
    ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
    CommandSampleTransport *first = new CommandSampleTransport(10, sample("a.wav"), IMPORTER_MODE_DEFAULT);
    CommandSampleTransport *second = new CommandSampleTransport(11, sample("b.wav"), IMPORTER_MODE_X2);
    const std::vector<std::string> samples = {first->getTemporaryFile(), second->getTemporaryFile()};
    worker->add(first);
    worker->add(second);
    worker->add(new CommandSampleErase(12));
    const std::string stream = nextStreamName();

    run(worker);

    // The output plays faster than real time: the stream may have ended before the
    // transporter's first report, so reports are not part of the expected shape.
    std::vector<std::string> shape = engines.shape();
    shape.erase(std::remove(shape.begin(), shape.end(), "transporterProgress"), shape.end());
    EXPECT_EQ(shape, (std::vector<std::string>{
                         "convertStarted", "convertProgress", "convertFinished",
                         "convertStarted", "convertProgress", "convertFinished",
                         "convertStarted", "convertProgress", "convertFinished",
                         "transporterStarted", "transporterFinished",
                     }));
    const std::vector<RecordingEngines::Call> calls = engines.calls();
    for (const RecordingEngines::Call &call : calls) {
        EXPECT_EQ(call.thread, calls.front().thread) << call.what;
        EXPECT_NE(call.thread, QThread::currentThread()) << call.what;
    }
    for (const std::string &file : samples) {
        ASSERT_FALSE(file.empty());
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_FALSE(fs::exists(stream)) << stream;
}

// A job that converts nothing ends without any transport.
TEST_F(ProcessThreadTest, AJobThatConvertsNothingNeverPlays)
{
    struct Case {
        const char *what;
        std::function<std::vector<Command *>()> commands;
    };
    const Case cases[] = {
        {"no command", [] { return std::vector<Command *>{}; }},
        {"a slot out of range", [] { return std::vector<Command *>{new CommandSampleErase(100)}; }},
        {"a dropped file that is not there",
         [this] {
             return std::vector<Command *>{new CommandSampleTransport(0, dir.file("missing.wav"),
                                                                      IMPORTER_MODE_DEFAULT)};
         }},
        {"no all-data file beside the executable", [] { return std::vector<Command *>{new CommandLoadEmpty()}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingEngines engines;
        ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
        for (Command *command : c.commands())
            worker->add(command);

        run(worker);

        for (const RecordingEngines::Call &call : engines.calls())
            EXPECT_EQ(call.what.rfind("transporter", 0), std::string::npos) << call.what;
    }
}

// Without a transporter the job stops at the stream, which is the caller's to keep.
TEST_F(ProcessThreadTest, AJobWithoutTransporterLeavesTheStream)
{
    ProcessThread *worker = new ProcessThread(nullptr, &engines, nullptr);
    CommandSampleTransport *drop = new CommandSampleTransport(5, sample("a.wav"), IMPORTER_MODE_DEFAULT);
    const std::string temporary = drop->getTemporaryFile();
    worker->add(drop);
    const std::string stream = nextStreamName();

    run(worker);

    EXPECT_EQ(engines.shape(), (std::vector<std::string>{"convertStarted", "convertProgress", "convertFinished"}));
    EXPECT_TRUE(fs::exists(stream));
    EXPECT_FALSE(fs::exists(temporary));
}

// With an output the job writes its stream there and never plays it, transporter or
// not; a job that converts nothing leaves a file that was there as it was.
TEST_F(ProcessThreadTest, AJobWithAnOutputWritesItThereAndDoesNotPlay)
{
    struct Case {
        const char *what;
        int slot;
        bool written;
    } cases[] = {
        {"erase slot 3", 3, true},
        {"a slot out of range", 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> old = {'o', 'l', 'd'};
        writeBytes(dir.file("out.wav"), old);
        RecordingEngines engines;
        ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
        worker->add(new CommandSampleErase(c.slot));
        worker->setOutput(dir.file("out.wav"));

        run(worker);

        for (const RecordingEngines::Call &call : engines.calls())
            EXPECT_EQ(call.what.rfind("transporter", 0), std::string::npos) << call.what;
        const std::vector<uint8_t> out = readBytes(dir.file("out.wav"));
        if (c.written)
            EXPECT_EQ(out.size(), 44u + 104392u * 4);
        else
            EXPECT_EQ(out, old);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// Every job ends with its outcome: the real cause when it failed.
TEST_F(ProcessThreadTest, EachEndNamesItsCause)
{
    struct Case {
        const char *what;
        std::function<void(RecordingEngines &)> setUp;
        std::function<std::vector<Command *>()> commands;
        JobResult outcome;
        const char *text;
    };
    auto erase = [] { return std::vector<Command *>{new CommandSampleErase(4)}; };
    auto nothing = [](RecordingEngines &) {};
    const Case cases[] = {
        {"played", nothing, erase, JobResult::Done, "Transported."},
        {"a dropped file that is not there", nothing,
         [this] {
             return std::vector<Command *>{new CommandSampleTransport(0, dir.file("missing.wav"),
                                                                      IMPORTER_MODE_DEFAULT)};
         },
         JobResult::NothingToSend, "Nothing to send."},
        {"stopped while converting", [](RecordingEngines &e) { e.stopAtFirstConversion = true; }, erase,
         JobResult::Stopped, "Stopped."},
        {"no all-data file beside the program", nothing, [] { return std::vector<Command *>{new CommandLoadEmpty()}; },
         JobResult::DataFileMissing, "Data file missing."},
        {"stopped before converting", [](RecordingEngines &e) { e.stop = true; }, erase, JobResult::Stopped,
         "Stopped."},
        {"stopped before the output opens", [](RecordingEngines &e) { e.stopAtTransportStart = true; }, erase,
         JobResult::Stopped, "Stopped."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingEngines engines;
        c.setUp(engines);
        const std::vector<std::string> before = leftInTemporaryDirectory();
        ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
        for (Command *command : c.commands())
            worker->add(command);

        run(worker);

        EXPECT_EQ(account.result(), c.outcome);
        EXPECT_STREQ(job_result_text(account.result()), c.text);
        EXPECT_EQ(leftInTemporaryDirectory(), before) << "the job left nothing behind";
    }
}

// A full disk: the stream a job stops at cannot be written.
TEST_F(ProcessThreadTest, AFullDiskIsSaid)
{
    if (!mayMount || !mountTmpfs(vorlaneTmp(), "mode=0700,size=64k"))
        GTEST_SKIP() << "a small file system needs a mount namespace (root or a user namespace)";
    ProcessThread *worker = new ProcessThread(nullptr, &engines, nullptr);
    worker->add(new CommandSampleErase(4));

    run(worker);
    umount2(vorlaneTmp().c_str(), MNT_DETACH);

    EXPECT_EQ(account.result(), JobResult::DiskFull);
    EXPECT_STREQ(job_result_text(account.result()), "Stream not written: disk full.");
}

// Each file of a drop is accounted for: sent into the slot of its place in the drop, or
// left out with the reason, its slot left as it was.
TEST_F(ProcessThreadTest, TheAccountNamesEveryFileOfADrop)
{
    writeBytes(dir.file("text.wav"), {'t', 'e', 'x', 't'});
    const std::vector<std::string> files = {sample("a.wav"), dir.file("text.wav"), dir.file("b.txt"),
                                            sample("c.wav"), sample("d.wav")};
    ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
    drop_add(files, 96, IMPORTER_MODE_DEFAULT, {}, SignalMaxBits, worker);

    run(worker);

    EXPECT_EQ(account.result(), JobResult::Done);
    std::vector<std::string> lines;
    for (const JobAccount::Entry &entry : account.entries())
        lines.push_back(JobAccount::line(entry));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "slot 96 <- " + files[0],
                         files[1] + ": not sent: not a sound file",
                         files[2] + ": not sent: not a sound file by its name",
                         "slot 99 <- " + files[3],
                         files[4] + ": not sent: past slot 99",
                     }));
    EXPECT_EQ(account.sentCount(), 2);
    EXPECT_EQ(account.leftOutCount(), 3);
}

// Without a private directory for the stream it stops at, the job says so.
TEST_F(ProcessThreadTest, NoTemporaryDirectoryIsSaid)
{
    // A TMPDIR that is a file and no runtime directory: no directory can be made at all.
    const std::string outer = getenv("TMPDIR");
    writeBytes(dir.file("file"), {1});
    setenv("TMPDIR", dir.file("file").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    ProcessThread *worker = new ProcessThread(nullptr, &engines, nullptr);
    worker->add(new CommandSampleErase(4));

    run(worker);
    setenv("TMPDIR", outer.c_str(), 1);

    EXPECT_EQ(account.result(), JobResult::TemporaryDirectoryUnusable);
    EXPECT_STREQ(job_result_text(account.result()), "Temporary directory unusable.");
}

struct Usage {
    int threads;
    long residentKiB;
};

int threadCount()
{
    int count = 0;
    for (auto task = fs::directory_iterator("/proc/self/task"); task != fs::directory_iterator(); ++task)
        count++;
    return count;
}

// A job's thread may still be on its way out for a moment after its QThread has gone:
// the fewest threads over a fifth of a second is what stays.
Usage processUsage()
{
    Usage usage = {threadCount(), -1};
    for (int i = 0; i < 20; i++) {
        usleep(10000);
        usage.threads = std::min(usage.threads, threadCount());
    }
    usage.residentKiB = residentKiB();
    return usage;
}

// Jobs are fire-and-forget: each is released after its run, so however many a session
// runs, the threads and the memory stay where they were.
TEST_F(ProcessThreadTest, TwoHundredJobsLeaveThreadsAndMemoryFlat)
{
    engines.cancelAtFirstReport = true;
    auto job = [this] {
        ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
        worker->add(new CommandSampleErase(1));
        run(worker);
    };
    // The first jobs set up what lives for the whole process (PortAudio, the allocator's pools).
    for (int i = 0; i < 10; i++)
        job();
    const Usage before = processUsage();

    for (int i = 0; i < 200; i++)
        job();

    const Usage after = processUsage();
    EXPECT_EQ(after.threads, before.threads);
    // The sanitizers hold on to freed memory and keep histories of their own; their
    // builds check the release through the leak check and the threads alone.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(after.residentKiB - before.residentKiB, 2048) << before.residentKiB << " KiB before";
#endif
}

} // namespace
