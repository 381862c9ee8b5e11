#include "transporter/audio.h"
#include "transporter/transporter.h"

#include "audio_harness.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include <atomic>
#include <gtest/gtest.h>
#include <limits.h>
#include <memory>
#include <unistd.h>

namespace {

// These tests play through PortAudio into ALSA's null PCM, set up for the process
// before its first audio call.
class NullOutputTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useNullOutputInThisProcess(); }
};

using AudioOutputTest = NullOutputTest;

// What the output takes ahead of the sound card at once (its buffers): a report's
// position may be off by that much from what was heard.
constexpr int kBufferSlack = 4096;

struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<unsigned long> frameCount{0};
    std::atomic<bool> inputWasNull{false};
    std::atomic<bool> userDataMatched{false};
};

bool declineFirstBuffer(AUDIO *, const void *input, void *, unsigned long frameCount, void *userData)
{
    CallbackLog *log = static_cast<CallbackLog *>(userData);
    log->frameCount = frameCount;
    log->inputWasNull = input == nullptr;
    log->userDataMatched = true;
    log->calls++;
    return false;
}

TEST_F(AudioOutputTest, ACallbackThatDeclinesCompletesTheStream)
{
    CallbackLog log;
    AUDIO *audio = nullptr;
    ASSERT_EQ(audio_init_by_name(&audio, "default", 44100, declineFirstBuffer, &log), AUDIO_OK);
    ASSERT_NE(audio, nullptr);
    for (int i = 0; i < 200 && log.calls == 0; i++)
        usleep(10000);
    // A completed stream asks for no further buffer.
    usleep(100000);

    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.frameCount, 64u);
    EXPECT_TRUE(log.inputWasNull);
    EXPECT_TRUE(log.userDataMatched);
    EXPECT_EQ(audio_fini(audio), AUDIO_OK);
}

TEST_F(AudioOutputTest, OpeningNoDeviceLeavesNoHandle)
{
    CallbackLog log;
    struct Case {
        const char *what;
        int result;
        int expected;
        AUDIO *audio;
    };
    AUDIO *byName = nullptr;
    AUDIO *byNoDevice = nullptr;
    AUDIO *byLargeIndex = nullptr;
    AUDIO *byNegativeIndex = nullptr;
    const Case cases[] = {
        {"unknown name", audio_init_by_name(&byName, "no such device", 44100, declineFirstBuffer, &log),
         AUDIO_ERR_DEVICE, byName},
        {"index -1", audio_init_by_index(&byNoDevice, -1, 44100, declineFirstBuffer, &log),
         AUDIO_ERR_NO_DEVICE, byNoDevice},
        {"index past the devices", audio_init_by_index(&byLargeIndex, 10000, 44100, declineFirstBuffer, &log),
         AUDIO_ERR_DEVICE, byLargeIndex},
        {"index -2", audio_init_by_index(&byNegativeIndex, -2, 44100, declineFirstBuffer, &log),
         AUDIO_ERR_DEVICE, byNegativeIndex},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
        EXPECT_EQ(c.audio, nullptr) << c.what;
    }
    EXPECT_EQ(log.calls, 0);
}

// Records what the transporter reports; cancels at report number cancelAt (from 1).
class RecordingTransporter : public Transporter
{
public:
    void transporterStarted() override { started++; }
    bool transporterProgress(int position, int lastPosition, int elapsedSeconds, int totalSeconds) override
    {
        reports.push_back({position, lastPosition, elapsedSeconds, totalSeconds});
        return static_cast<int>(reports.size()) != cancelAt;
    }
    void transporterFinished() override { finished++; }
    bool transporterCancelled() override { return stopWhileLoading; }

    bool stopWhileLoading = false;
    int cancelAt = 0;
    int started = 0;
    int finished = 0;
    std::vector<TransporterReport> reports;
};

class NullTransporterTest : public NullOutputTest
{
protected:
    std::string streamFile(size_t frames)
    {
        const std::string path = dir.file("stream.wav");
        writeBytes(path, pcm16Wav(2, 44100, noiseSamples(frames, 7)));
        return path;
    }

    TempDir dir;
    RecordingTransporter transporter;
};

// Plays in real time into a sink that takes the audio as a sound card would; this
// process's output is that sink (ctest runs every test in a process of its own).
class TransporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sink = std::make_unique<RealtimeSink>();
        if (!useRealtimeOutputInThisProcess(*sink))
            GTEST_SKIP() << "this process plays into another output already; run it on its own (ctest does)";
    }

    std::unique_ptr<RealtimeSink> sink;
    TempDir dir;
    RecordingTransporter transporter;
};

TEST_F(TransporterTest, PlaysAStreamToItsEnd)
{
    const int frames = 2 * 44100; // two seconds: eight poll periods
    const std::string path = dir.file("stream.wav");
    writeBytes(path, pcm16Wav(2, 44100, noiseSamples(frames, 7)));

    EXPECT_EQ(transporter.execute(path.c_str()), Transporter::TransportPlayed);
    const std::vector<int16_t> played = sink->finish();

    EXPECT_EQ(transporter.started, 1);
    EXPECT_EQ(transporter.finished, 1);
    ASSERT_GE(played.size(), 2u * frames) << "the whole stream reached the output";
    const std::vector<TransporterReport> &reports = transporter.reports;
    ASSERT_GE(reports.size(), 2u);
    const int period = 44100 / 4; // frames played in one poll period
    for (size_t i = 0; i < reports.size(); ++i) {
        const TransporterReport &report = reports[i];
        // Inside the stream, or (0, 0) once its last frame has gone, and then only as
        // the last report: none comes after the end.
        if (report.lastPosition == 0) {
            EXPECT_EQ(report.position, 0) << i;
            EXPECT_EQ(i, reports.size() - 1) << "a report after the end";
            continue;
        }
        EXPECT_EQ(report.lastPosition, frames - 1) << i;
        EXPECT_LT(report.position, frames) << i;
        // One report per poll period: between two reports a period of audio has played.
        if (i > 0)
            EXPECT_GE(report.position - reports[i - 1].position, period - kBufferSlack) << i;
    }
    // The first report comes as soon as the output has started, before any wait.
    EXPECT_LT(reports[0].position, period - kBufferSlack);
    // Reports come no more often than the played length allows.
    EXPECT_LE(reports.size(), static_cast<size_t>(frames / period + 2));
}

TEST_F(NullTransporterTest, AnEmptyStreamEndsWithAtMostOneEmptyReport)
{
    EXPECT_EQ(transporter.execute(streamFile(0).c_str()), Transporter::TransportPlayed);

    EXPECT_LE(transporter.reports.size(), 1u);
    for (const TransporterReport &report : transporter.reports) {
        EXPECT_EQ(report.position, 0);
        EXPECT_EQ(report.lastPosition, 0);
        EXPECT_EQ(report.elapsedSeconds, 0);
        EXPECT_EQ(report.totalSeconds, 0);
    }
    EXPECT_EQ(transporter.finished, 1);
}

TEST_F(NullTransporterTest, ACancelAtTheFirstReportStillFinishes)
{
    transporter.cancelAt = 1;

    EXPECT_EQ(transporter.execute(streamFile(441000).c_str()), Transporter::TransportStopped);

    EXPECT_EQ(transporter.reports.size(), 1u);
    EXPECT_EQ(transporter.started, 1);
    EXPECT_EQ(transporter.finished, 1);
}

TEST_F(NullTransporterTest, AStopWhileLoadingEndsBeforeAnySound)
{
    transporter.stopWhileLoading = true;

    EXPECT_EQ(transporter.execute(streamFile(441000).c_str()), Transporter::TransportStopped);

    EXPECT_EQ(transporter.started, 1);
    EXPECT_TRUE(transporter.reports.empty());
    EXPECT_EQ(transporter.finished, 0);
}

TEST_F(NullTransporterTest, AStreamThatCannotBeLoadedIsNeverPlayed)
{
    EXPECT_EQ(transporter.execute(dir.file("missing.wav").c_str()), Transporter::TransportStreamNotLoaded);

    EXPECT_EQ(transporter.started, 1);
    EXPECT_TRUE(transporter.reports.empty());
    EXPECT_EQ(transporter.finished, 0);
}

struct ReportCase {
    uint64_t position;
    uint64_t last;
    double elapsed;
    TransporterReport expected;
};

TEST(TransporterReportTest, EstimatesTheTotalFromThePartPlayed)
{
    const ReportCase cases[] = {
        // ten seconds into a 100-second stream
        {441000, 4409999, 10, {441000, 4409999, 10, 99}},
        // the clock has not ticked since the start
        {441000, 4409999, 0, {441000, 4409999, 0, 0}},
        // before the first frame or after the last
        {0, 4409999, 3, {0, 4409999, 0, 0}},
        {0, 0, 7, {0, 0, 0, 0}},
        // frame counts go as their low 32 bits
        {(1ull << 32) + 5, (1ull << 32) + 10, 1, {5, 10, 1, 1}},
        // a stalled start does not overflow the estimate
        {1, 4409999, 1000, {1, 4409999, 1000, INT_MAX}},
    };
    for (const ReportCase &c : cases) {
        const TransporterReport r = Transporter::makeReport(c.position, c.last, c.elapsed);
        EXPECT_EQ(r.position, c.expected.position) << c.position;
        EXPECT_EQ(r.lastPosition, c.expected.lastPosition) << c.position;
        EXPECT_EQ(r.elapsedSeconds, c.expected.elapsedSeconds) << c.position;
        EXPECT_EQ(r.totalSeconds, c.expected.totalSeconds) << c.position;
    }
}

} // namespace
