// A long session of the window's job path: hundreds of jobs one after another in one
// process, each a ProcessThread on a QThread of its own with the real converter and
// transporter playing into ALSA. Every job must end, tell that it ended and be
// released, so that after the first jobs the process's threads, descriptors and memory
// stay where they are.
#include "commands/commands.h"
#include "job/process_thread.h"
#include "record/record.h"

#include "fresh_tmp.h"
#include "resident_memory.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// VORLANE_SOAK_PLAYED_JOBS and VORLANE_SOAK_STOPPED_JOBS set other counts (above the
// warm-up).
constexpr int kPlayedJobs = 500;
constexpr int kStoppedJobs = 100;
// The first jobs set up what lives for the whole process (PortAudio, the allocator's
// per-thread pools); what the process holds is compared from there on.
constexpr int kWarmUpJobs = 20;
// An erase stream plays for about 2.4 s: every stop moment falls inside it.
constexpr int kLatestStopMs = 1000;
constexpr unsigned kSeed = 20240613;
constexpr int kJobTimeoutMs = 30000;
constexpr int kPlayedSpeed = 16;
// What the jobs keep is counted exactly by the allocator's bytes in use. Resident
// memory also moves with what the allocator and the kernel keep for threads that come
// and go (a pool's fragments, a cached stack's touched pages): a few hundred KiB when
// the machine is busy, and no more over 500 jobs than over 100. Its tolerance is wider
// and still catches mapped memory a job keeps: a frame ring alone is 512 KiB.
constexpr long kHeapToleranceKiB = 256;
constexpr long kResidentToleranceKiB = 1024;

// The process's default output: ALSA's file plugin over the null PCM, writing into a
// FIFO that a thread here drains and forgets. (The harness's RealtimeSink keeps all it
// reads, which would grow the very memory measured here.) The drain takes the audio at
// `speed` times a sound card's 176400 bytes per second: at 1 a transport lasts as long
// as its stream and can be stopped in the middle; at 16 an erase stream plays out in a
// sixth of a second, while the player, which makes the stream as it plays it, still
// keeps its ring well ahead of the output.
class FifoOutput
{
public:
    FifoOutput()
    {
        const std::string fifoPath = home.file("output.fifo");
        mkfifo(fifoPath.c_str(), 0600);
        FILE *asoundrc = fopen(home.file(".asoundrc").c_str(), "w");
        fprintf(asoundrc,
                "pcm.!default {\n"
                "    type plug\n"
                "    slave {\n"
                "        pcm \"soak_output\"\n"
                "        format S16_LE\n"
                "        rate 44100\n"
                "        channels 2\n"
                "    }\n"
                "}\n"
                "pcm.soak_output {\n"
                "    type file\n"
                "    slave.pcm \"null\"\n"
                "    file \"%s\"\n"
                "    format \"raw\"\n"
                "}\n",
                fifoPath.c_str());
        fclose(asoundrc);
        // Opened for writing too, so the drain's reads wait for the next player instead
        // of finding no writer; the smallest pipe keeps a player no more than a page
        // ahead of the pace.
        fifo = open(fifoPath.c_str(), O_RDWR | O_CLOEXEC);
        fcntl(fifo, F_SETPIPE_SZ, 4096);
        // PortAudio's ALSA host reads ~/.asoundrc on the process's first audio call; the
        // jobs that play keep their record of the sampler there too.
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_STATE_HOME", home.file("state").c_str(), 1);
        reader = std::thread(&FifoOutput::drain, this);
    }

    ~FifoOutput()
    {
        // A byte for a read that waits on an empty pipe to return with; with the pipe
        // full the read returns anyway, and then the write must not wait either.
        stopping = true;
        fcntl(fifo, F_SETFL, O_NONBLOCK);
        const char wake = 0;
        write(fifo, &wake, 1);
        reader.join();
        close(fifo);
    }

    // How many times faster than a sound card the audio is taken.
    std::atomic<int> speed{1};

private:
    void drain()
    {
        char buffer[4096];
        Clock::time_point due = Clock::now();
        while (!stopping) {
            const ssize_t n = read(fifo, buffer, sizeof buffer);
            if (n > 0) {
                due = std::max(due, Clock::now()) + std::chrono::microseconds(n * 1000000LL / (44100 * 2 * 2 * speed));
                std::this_thread::sleep_until(due);
            }
        }
    }

    TempDir home;
    int fifo = -1;
    std::atomic<bool> stopping{false};
    std::thread reader;
};

// The engines' listener, as the window is one for job after job: what the current job
// told, and a Stop pressed at a set moment after its transport started, which takes
// effect at the next report. Written on the job's thread, read once the job has gone.
class SoakEngines : public Converter, public Transporter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
    void transporterStarted() override
    {
        transportsStarted++;
        startedAt = Clock::now();
    }
    bool transporterProgress(int, int, int, int) override
    {
        if (stopped) {
            reportsAfterStop++;
            return false;
        }
        stopped = stopAfter >= std::chrono::milliseconds(0) && Clock::now() - startedAt >= stopAfter;
        return !stopped;
    }
    void transporterFinished() override { transportsFinished++; }

    // A negative moment plays the stream to its end.
    void startJob(std::chrono::milliseconds stopMoment)
    {
        stopAfter = stopMoment;
        transportsStarted = 0;
        transportsFinished = 0;
        threadFinished = 0;
        reportsAfterStop = 0;
        stopped = false;
    }

    int transportsStarted = 0;
    int transportsFinished = 0;
    int reportsAfterStop = 0;
    bool stopped = false;
    // QThread::finished, counted on the job's thread as it is emitted.
    std::atomic<int> threadFinished{0};

private:
    std::chrono::milliseconds stopAfter{-1};
    Clock::time_point startedAt;
};

int jobCount(const char *variable, int standard)
{
    const char *count = getenv(variable);
    return count ? atoi(count) : standard;
}

QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "soak_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return &app;
}

int entries(const char *directory)
{
    int count = 0;
    for (auto entry = fs::directory_iterator(directory); entry != fs::directory_iterator(); ++entry)
        count++;
    return count;
}

struct Usage {
    int threads;
    int descriptors;
    long residentKiB;
    long heapKiB;
};

// What the process holds between jobs. The last job's thread may still be on its way
// out for a moment after its QThread has gone: the threads are counted as soon as they
// are at most `threadsAtMost`, or else as the fewest seen over `within`.
Usage usage(int threadsAtMost, std::chrono::milliseconds within)
{
    Usage usage = {entries("/proc/self/task"), entries("/proc/self/fd"), -1, -1};
    const Clock::time_point end = Clock::now() + within;
    while (usage.threads > threadsAtMost && Clock::now() < end) {
        usleep(10000);
        usage.threads = std::min(usage.threads, entries("/proc/self/task"));
    }
    usage.residentKiB = residentKiB();
    const struct mallinfo2 heap = mallinfo2();
    usage.heapKiB = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
    return usage;
}

// Jobs name their files in $TMPDIR/Vorlane, which is this process's own, and play into
// the default audio output of all its jobs.
class SoakTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The allocator's own keeping is taken out of what is measured. glibc raises its
        // mmap threshold to the largest block freed so far; from then on a job's big
        // blocks come from the heap, which keeps them for reuse: a step of some 700 KiB
        // at whichever job it happens in. And each thread's pool keeps a free top of up to
        // some 256 KiB, in as many pools as the jobs' threads happened to overlap in: more
        // of them the busier the machine. Held at their defaults and without a top to
        // keep, big blocks and free tops go back as they are freed, and what stays is what
        // the jobs keep.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 0);
        mallopt(M_TOP_PAD, 0);
        output = new FifoOutput();
        // The erase jobs fill the record of the sampler slot by slot: at its full size
        // from the start, its growth over the first hundred jobs is not taken for what
        // they keep.
        record_change(record_path(), [](SamplerRecord *record) {
            for (RecordSlot &slot : record->slot)
                slot.state = RECORD_EMPTY;
        });
        application();
    }

    static void TearDownTestSuite()
    {
        delete output;
        output = nullptr;
    }

    // Runs an erase job as the window starts it and waits until it has been released;
    // a job that does not end fails the test instead of blocking it.
    void runEraseJob(int slot)
    {
        ProcessThread *worker = new ProcessThread(nullptr, &engines, &engines);
        worker->add(new CommandSampleErase(slot));
        QThread *thread = new QThread(nullptr);
        worker->moveToThread(thread);
        QPointer<QThread> jobThread = thread;
        QPointer<ProcessThread> jobWorker = worker;
        SoakEngines *listener = &engines;
        QObject::connect(thread, &QThread::finished, [listener] { listener->threadFinished++; });
        QEventLoop loop;
        QObject::connect(thread, &QObject::destroyed, &loop, &QEventLoop::quit);
        // A timer of this job's own: a single-shot timer outlives its receiver until it
        // fires, so one per job would pile up over the soak and be counted as held.
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(kJobTimeoutMs);
        thread->start(QThread::InheritPriority);
        QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
        loop.exec();
        ASSERT_TRUE(jobThread.isNull()) << "the job did not end within " << kJobTimeoutMs << " ms";
        ASSERT_TRUE(jobWorker.isNull()) << "the worker outlived its thread";
    }

    // Runs the jobs one after another, each stopped at the moment stopMoment gives
    // (negative: played to its end), and checks that each ended whole and that the
    // process holds no more after the last than after the warm-up.
    void soak(int jobs, const std::function<std::chrono::milliseconds()> &stopMoment)
    {
        Usage before = {};
        for (int i = 0; i < jobs; i++) {
            if (i == kWarmUpJobs)
                before = usage(0, std::chrono::milliseconds(200));
            const std::chrono::milliseconds moment = stopMoment();
            engines.startJob(moment);
            ASSERT_NO_FATAL_FAILURE(runEraseJob(i % 100)) << "job " << i;
            ASSERT_EQ(engines.threadFinished.load(), 1) << "job " << i;
            ASSERT_EQ(engines.transportsStarted, 1) << "job " << i;
            ASSERT_EQ(engines.transportsFinished, 1) << "job " << i;
            // A played job runs out its stream; a stopped one is stopped before the end.
            ASSERT_EQ(engines.stopped, moment.count() >= 0) << "job " << i << ", stop at " << moment.count() << " ms";
            ASSERT_EQ(engines.reportsAfterStop, 0) << "job " << i;
        }
        const Usage after = usage(before.threads, std::chrono::milliseconds(5000));
        printf("%d jobs, from job %d on: threads %d -> %d, descriptors %d -> %d, heap in use %ld -> %ld KiB, "
               "resident %ld -> %ld KiB\n",
               jobs, kWarmUpJobs, before.threads, after.threads, before.descriptors, after.descriptors,
               before.heapKiB, after.heapKiB, before.residentKiB, after.residentKiB);
        EXPECT_EQ(after.threads, before.threads);
        EXPECT_EQ(after.descriptors, before.descriptors);
        EXPECT_LT(after.heapKiB - before.heapKiB, kHeapToleranceKiB);
        EXPECT_LT(after.residentKiB - before.residentKiB, kResidentToleranceKiB);
        // The run's own directory (when a job needed one) stays while the process lives;
        // the jobs' files go.
        if (fs::exists(vorlaneTmp())) {
            for (const fs::directory_entry &entry : fs::recursive_directory_iterator(vorlaneTmp()))
                EXPECT_TRUE(entry.is_directory()) << "a job left " << entry.path();
        }
    }

    static FifoOutput *output;
    SoakEngines engines;
};

FifoOutput *SoakTest::output = nullptr;

TEST_F(SoakTest, PlayedJobsEachEndAndLeaveTheProcessFlat)
{
    output->speed = kPlayedSpeed;
    soak(jobCount("VORLANE_SOAK_PLAYED_JOBS", kPlayedJobs), [] { return std::chrono::milliseconds(-1); });
}

// Stop pressed at random moments of the transports, against an output that plays in
// real time: the cancel lands wherever the audio and the report loop happen to be.
TEST_F(SoakTest, JobsStoppedMidTransportEachEndAndLeaveTheProcessFlat)
{
    output->speed = 1;
    printf("stop moments from seed %u\n", kSeed);
    fflush(stdout);
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> moments(0, kLatestStopMs - 1);
    soak(jobCount("VORLANE_SOAK_STOPPED_JOBS", kStoppedJobs), [&] { return std::chrono::milliseconds(moments(random)); });
}

} // namespace
