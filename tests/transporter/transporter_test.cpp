#include "transporter/audio.h"
#include "transporter/transporter.h"

#include "audio_harness.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <limits.h>
#include <memory>
#include <unistd.h>

namespace {

// These tests play through PortAudio into an ALSA output faster than a sound card, set
// up for the process before its first audio call.
class FastOutputTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useFastOutputInThisProcess(); }
};

using AudioOutputTest = FastOutputTest;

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

class FastTransporterTest : public FastOutputTest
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
        if (i > 0) {
            EXPECT_GE(report.position - reports[i - 1].position, period - kBufferSlack) << i;
        }
    }
    // The first report comes as soon as the output has started, before any wait.
    EXPECT_LT(reports[0].position, period - kBufferSlack);
    // Reports come no more often than the played length allows.
    EXPECT_LE(reports.size(), static_cast<size_t>(frames / period + 2));
}

TEST_F(FastTransporterTest, ACancelAtTheFirstReportStillFinishes)
{
    transporter.cancelAt = 1;

    EXPECT_EQ(transporter.execute(streamFile(441000).c_str()), Transporter::TransportStopped);

    EXPECT_EQ(transporter.reports.size(), 1u);
    EXPECT_EQ(transporter.started, 1);
    EXPECT_EQ(transporter.finished, 1);
}

TEST_F(FastTransporterTest, AStopBeforeTheOutputOpensEndsBeforeAnySound)
{
    transporter.stopWhileLoading = true;

    EXPECT_EQ(transporter.execute(streamFile(441000).c_str()), Transporter::TransportStopped);

    EXPECT_EQ(transporter.started, 1);
    EXPECT_TRUE(transporter.reports.empty());
    EXPECT_EQ(transporter.finished, 0);
}

// Only a whole stream WAV is played: anything else is refused before a frame goes out.
TEST_F(FastTransporterTest, WhatIsNotAWholeStreamIsNeverPlayed)
{
    std::vector<uint8_t> cut = pcm16Wav(2, 44100, noiseSamples(1000, 7));
    cut.resize(cut.size() - 8);
    const struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not a WAV", {'n', 'o', 'p', 'e'}},
        {"empty", pcm16Wav(2, 44100, {})},
        {"48000 Hz", pcm16Wav(2, 48000, noiseSamples(1000, 7))},
        {"mono", pcm16Wav(1, 44100, noiseSamples(1000, 7))},
        {"0 Hz", pcm16Wav(2, 0, noiseSamples(1000, 7))},
        {"cut short", cut},
    };
    for (const Case &c : cases) {
        RecordingTransporter refusing;
        writeBytes(dir.file("stream.wav"), c.bytes);
        EXPECT_EQ(refusing.execute(dir.file("stream.wav").c_str()), Transporter::TransportStreamNotLoaded) << c.what;
        EXPECT_EQ(refusing.started, 1) << c.what;
        EXPECT_TRUE(refusing.reports.empty()) << c.what;
        EXPECT_EQ(refusing.finished, 0) << c.what;
    }
    EXPECT_EQ(transporter.execute(dir.file("missing.wav").c_str()), Transporter::TransportStreamNotLoaded);
}

// Noise frames made as they are read; the source stalls once it has made `stallAt`, as a
// producer would that the system kept from running.
class StallingSource : public TransporterSource
{
public:
    StallingSource(uint64_t frames, uint64_t stallAt) : frames(frames), stallAt(stallAt) {}
    uint64_t length() const override { return frames; }
    bool read(int16_t *samples, uint32_t count) override
    {
        const std::vector<int16_t> noise = noiseSamples(count, static_cast<uint32_t>(made));
        std::copy(noise.begin(), noise.end(), samples);
        // Held back far longer than the ring lasts, before the frames from here on are
        // handed over.
        if (made <= stallAt && made + count > stallAt) {
            stalledAt = made;
            usleep(1500000);
        }
        made += count;
        return true;
    }
    void played(uint64_t frames) override { playedReports.push_back(frames); }

    std::vector<uint64_t> playedReports;
    uint64_t stalledAt = 0; // the first frame of the read that stalled

private:
    uint64_t frames;
    uint64_t stallAt;
    uint64_t made = 0;
};

TEST_F(FastTransporterTest, AnOutputThatRunsDryEndsTheTransportWhereItRanDry)
{
    // The read that stalls comes well after the ring was first filled.
    StallingSource source(10 * 44100, Transporter::RingFrames + 4096 * 10);

    EXPECT_EQ(transporter.play(&source), Transporter::TransportRanDry);

    // Everything handed over before the stall was played; not a frame after it.
    ASSERT_GT(source.stalledAt, static_cast<uint64_t>(Transporter::RingFrames));
    EXPECT_EQ(transporter.ranDryAt(), source.stalledAt);
    ASSERT_FALSE(source.playedReports.empty());
    EXPECT_EQ(source.playedReports.back(), source.stalledAt);
    EXPECT_EQ(transporter.started, 1);
    EXPECT_EQ(transporter.finished, 1);
    for (uint64_t played : source.playedReports)
        EXPECT_LE(played, source.stalledAt);
}

TEST_F(FastTransporterTest, ASourceThatKeepsUpPlaysToItsEnd)
{
    StallingSource source(3 * 44100, UINT64_MAX - 1);

    EXPECT_EQ(transporter.play(&source), Transporter::TransportPlayed);

    ASSERT_FALSE(source.playedReports.empty());
    EXPECT_EQ(source.playedReports.back(), 3u * 44100);
    // What left the output grows, and is told as it goes.
    EXPECT_TRUE(std::is_sorted(source.playedReports.begin(), source.playedReports.end()));
    EXPECT_GT(source.playedReports.size(), 2u);
}

struct ReportCase {
    uint64_t position;
    uint64_t last;
    uint64_t played;
    double elapsed;
    TransporterReport expected;
};

TEST(TransporterReportTest, TheTotalIsTheTimeElapsedAndWhatIsLeftToPlay)
{
    const ReportCase cases[] = {
        // ten seconds into a 100-second stream, 0.1 s in the output
        {441000, 4409999, 441000 - 4410, 10, {441000, 4409999, 10, 101}},
        // a slow start: the clock ran before the frames did
        {441000, 4409999, 441000, 14.5, {441000, 4409999, 14, 104}},
        // the clock has not ticked since the start
        {441000, 4409999, 441000, 0, {441000, 4409999, 0, 90}},
        // before the first frame or after the last
        {0, 4409999, 0, 3, {0, 4409999, 0, 0}},
        {0, 0, 0, 7, {0, 0, 0, 0}},
        // everything played
        {4410000, 4409999, 4410000, 100, {4410000, 4409999, 100, 100}},
        // frame counts go as their low 32 bits
        {(1ull << 32) + 5, (1ull << 32) + 10, (1ull << 32) + 5, 1, {5, 10, 1, 2}},
    };
    for (const ReportCase &c : cases) {
        const TransporterReport r = Transporter::makeReport(c.position, c.last, c.played, c.elapsed);
        EXPECT_EQ(r.position, c.expected.position) << c.position;
        EXPECT_EQ(r.lastPosition, c.expected.lastPosition) << c.position;
        EXPECT_EQ(r.elapsedSeconds, c.expected.elapsedSeconds) << c.position;
        EXPECT_EQ(r.totalSeconds, c.expected.totalSeconds) << c.position;
    }
}

// The time remaining (total - elapsed) goes down steadily with the frames played: an
// output whose start took a while and whose reports come unevenly never makes it jump up.
TEST(TransporterReportTest, TheTimeRemainingNeverJumpsUp)
{
    const uint64_t last = 128 * 44100 - 1; // a 2:08 send
    int before = 1 << 20;
    uint64_t played = 0;
    // A second and a half of start before the first frame leaves; reports every 0.25 s
    // of the clock, the output taking a little more or less than real time meanwhile.
    for (int tick = 1; tick < 500; ++tick) {
        const double elapsed = 1.5 + tick * 0.25;
        played += static_cast<uint64_t>(0.25 * 44100 * (tick % 3 == 0 ? 0.5 : 1.25));
        const TransporterReport r = Transporter::makeReport(played + 4410, last, std::min(played, last + 1), elapsed);
        const int remaining = r.totalSeconds - r.elapsedSeconds;
        EXPECT_LE(remaining, before + 1) << "at " << elapsed << " s";
        before = std::min(before, remaining);
    }
}

} // namespace
