// vorlane-cli's job calls played through PortAudio into an ALSA file PCM that a reader
// drains in real time, each run as its own process with a /tmp of its own.
#include "audio_harness.h"
#include "cli_process.h"
#include "fresh_tmp.h"
#include "wav_files.h"

#include "encoder/sample_stream.h"
#include "receiver/receiver.h"
#include "record/record.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class CliJobsTest : public FreshTmpTest
{
protected:
    // Plays into sink, or into no output at all with a null sink.
    CliRun job(std::vector<std::string> args, RealtimeSink *sink, CliOptions options = {})
    {
        if (sink)
            options.env.push_back("HOME=" + sink->home());
        return runCli(args, options);
    }

    std::string sample(const std::string &name, size_t frames)
    {
        std::vector<int32_t> samples;
        for (int16_t s : noiseSamples(frames / 2, 21))
            samples.push_back(s);
        writeBytes(dir->file(name), pcmWav(1, 44100, 16, samples));
        return dir->file(name);
    }

    // Everything under $TMPDIR/Vorlane, the runs' directories and what lies in them.
    static std::vector<std::string> leftInTemporaryDirectory()
    {
        std::vector<std::string> names;
        if (fs::exists(vorlaneTmp())) {
            for (const fs::directory_entry &entry : fs::recursive_directory_iterator(vorlaneTmp()))
                names.push_back(entry.path().string());
        }
        return names;
    }
};

std::string lastLine(const std::string &text)
{
    std::istringstream in(text);
    std::string last;
    for (std::string line; std::getline(in, line);)
        last = line;
    return last;
}

size_t firstSound(const std::vector<int16_t> &samples)
{
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0)
        i++;
    return i - i % 2;
}

// The stream the job stops at with --no-play, in the same fresh setup, is what the
// output receives when the job plays.
TEST_F(CliJobsTest, TheOutputReceivesTheJobsStreamFrameForFrame)
{
    const std::vector<std::vector<std::string>> calls = {
        {"send", "--slot", "7", sample("x.wav", 4410)},
        {"erase", "99"},
    };
    for (std::vector<std::string> call : calls) {
        SCOPED_TRACE(call[0]);
        call.push_back("--no-play");
        const CliRun made = job(call, nullptr);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::vector<uint8_t> file = readBytes(lastLine(made.out));
        // The stream is ours, the caller's, to remove.
        fs::remove(lastLine(made.out));
        std::vector<int16_t> stream;
        for (int32_t s : samples16(file, 44))
            stream.push_back(static_cast<int16_t>(s));
        ASSERT_GT(stream.size(), 44100u);
        call.pop_back();

        RealtimeSink sink;
        const CliRun played = job(call, &sink);
        const std::vector<int16_t> captured = sink.finish();

        ASSERT_EQ(played.exitCode, 0) << played.err;
        // Silence while the output starts, the stream at half its 16-bit scale (the
        // float path's (v - 0.5) of [0, 1] values), then silence until it is closed.
        const size_t streamStart = firstSound(stream);
        const size_t start = firstSound(captured);
        const size_t length = stream.size() - streamStart;
        ASSERT_GE(captured.size(), start + length);
        for (size_t i = 0; i < length; i++)
            ASSERT_NEAR(captured[start + i], stream[streamStart + i] / 2.0, 1.0) << "sample " << i;
        for (size_t i = start + length; i < captured.size(); i++)
            ASSERT_EQ(captured[i], 0) << "after the stream, sample " << i;
        EXPECT_TRUE(leftInTemporaryDirectory().empty());
    }
}

TEST_F(CliJobsTest, SendingThreeFilesPlaysOneJobAndLeavesNothingBehind)
{
    RealtimeSink sink;
    const CliRun run = job({"send", "-v", "--slot", "10", sample("a.wav", 441), sample("b.wav", 441),
                            sample("c.wav", 441)},
                           &sink);
    const std::vector<int16_t> captured = sink.finish();

    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "") << "a job that plays has no result on stdout";
    // The samples are read from the run's own directory.
    std::istringstream err(run.err);
    std::vector<std::string> read;
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("filename(" + vorlaneTmp() + "/run-", 0) == 0)
            read.push_back(fs::path(line.substr(0, line.size() - 1)).filename());
    }
    // Each is read once (on every core, in any order): loaded and compressed for the plan
    // in short, then sent as it is.
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<std::string>{"tmp000000.wav", "tmp000001.wav", "tmp000002.wav"})) << run.err;
    EXPECT_NE(run.err.find("slot 12 <- " + dir->file("c.wav") + "\n"), std::string::npos) << run.err;
    // The time remaining is known from the first frame on (the stream's length less what
    // has played); a report before it has none.
    EXPECT_TRUE(std::regex_search(run.err, std::regex("(^|\n)transport [0-9] %  (--:--|00:0[5-9]) remaining\n")))
        << run.err;
    EXPECT_NE(run.err.find("transport 100 %  00:00 remaining\n"), std::string::npos) << run.err;
    EXPECT_GT(captured.size(), 2u * 44100);
    EXPECT_TRUE(leftInTemporaryDirectory().empty());
}

// Ctrl-C in any phase of the job: it ends with 4, nothing more is played, and its
// files are removed. Each phase is recognised by what the job says on stderr (-v)
// as it enters it.
TEST_F(CliJobsTest, CtrlCCancelsTheJobInEveryPhaseWithFour)
{
    // Long enough that every phase takes a while: about 200 seconds of stream.
    std::vector<int32_t> samples;
    for (int16_t s : noiseSamples(2 * 1024 * 1024, 22))
        samples.push_back(s);
    writeBytes(dir->file("long.wav"), pcmWav(2, 44100, 16, samples));
    const struct {
        const char *phase;
        std::string mark; // on stderr as the phase begins
    } phases[] = {
        {"pre-processing", "[OUTPUT]"},
        {"loading and compressing", "filename(" + vorlaneTmp() + "/run-"},
        {"playing", " remaining\n"},
    };
    for (const auto &p : phases) {
        SCOPED_TRACE(p.phase);
        RealtimeSink sink;
        CliOptions options;
        const std::string mark = p.mark;
        options.interruptWhen = [mark](const std::string &err) { return err.find(mark) != std::string::npos; };

        const CliRun run = job({"send", "-v", dir->file("long.wav")}, &sink, options);
        const std::vector<int16_t> captured = sink.finish();

        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_NE(run.err.find("transport cancelled\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(dir->file("long.wav") + ": not sent: stopped\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("transport 100 %"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_LT(captured.size(), 2u * 8 * 44100) << "stopped long before the stream's end";
        EXPECT_TRUE(leftInTemporaryDirectory().empty());
    }
}

// The percentage of the last progress line on stderr so far; -1 before the first.
int lastPercent(const std::string &err)
{
    const size_t at = err.rfind("transport ");
    if (at == std::string::npos)
        return -1;
    return atoi(err.c_str() + at + strlen("transport "));
}

// What the receiver makes of audio that left the output, item by item, keyed by slot.
std::map<uint32_t, ReceivedItem> receivedSlots(const std::vector<int16_t> &captured, StreamReceiver **handle)
{
    std::vector<float> frames(captured.size());
    for (size_t i = 0; i < captured.size(); ++i)
        frames[i] = captured[i] / 32768.0f;
    std::map<uint32_t, ReceivedItem> items;
    if (receiver_decode_frames(handle, frames.data(), static_cast<uint32_t>(frames.size() / 2), 44100) !=
        ReceiveOk)
        return items;
    ReceivedItem item;
    for (uint32_t i = 0; receiver_get_item(*handle, i, &item) == ReceiveOk; ++i) {
        if (item.known)
            items[item.number] = item;
    }
    return items;
}

// A transport stopped part of the way: of each file the account says what a receiver
// makes of the very audio that left the output. The stop comes when the transport is
// half through the three items: the first has arrived with the gap after it, the
// second is playing, the third has not begun.
TEST_F(CliJobsTest, AStopIsAccountedAsTheOutputPlayedIt)
{
    if (!pseudoTerminalAvailable())
        GTEST_SKIP() << "no pseudo-terminal (devpts is not mounted)";
    const std::vector<std::string> files = {sample("a.wav", 4410), sample("b.wav", 4410), sample("c.wav", 4410)};
    RealtimeSink sink;
    CliOptions options;
    options.terminal = true; // a progress line at every report
    options.interruptWhen = [](const std::string &err) { return lastPercent(err) >= 50; };

    const CliRun run = job({"send", files[0], files[1], files[2]}, &sink, options);
    const std::vector<int16_t> captured = sink.finish();

    ASSERT_EQ(run.exitCode, 4) << run.err;
    // The terminal ends its lines with a carriage return too.
    std::string err = run.err;
    err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
    EXPECT_NE(err.find("slot 0 <- " + files[0] + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find(files[1] + ": not sent: stopped during its transfer (slot 1 may hold a damaged sample)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(files[2] + ": not sent: stopped\n"), std::string::npos) << err;

    StreamReceiver *received = nullptr;
    const std::map<uint32_t, ReceivedItem> items = receivedSlots(captured, &received);
    std::unique_ptr<StreamReceiver, decltype(&receiver_end)> hold(received, receiver_end);
    ASSERT_TRUE(items.count(0)) << "the first item left the output";
    const ReceivedItem &first = items.at(0);
    EXPECT_EQ(first.errors, 0u);
    const std::vector<uint8_t> source = readBytes(files[0]);
    EXPECT_EQ(std::vector<uint8_t>(first.data, first.data + first.dataSize),
              std::vector<uint8_t>(source.begin() + 44, source.end()));
    ASSERT_TRUE(items.count(1)) << "the second item's header left the output";
    EXPECT_TRUE(items.at(1).errors > 0 || items.at(1).dataSize < items.at(1).size) << "it was cut off";
    EXPECT_FALSE(items.count(2)) << "nothing of the third item left the output";

    // The record says the same of each slot.
    SamplerRecord record;
    ASSERT_EQ(record_read(record_path(), &record), RECORD_OK);
    EXPECT_EQ(record.slot[0].state, RECORD_SAMPLE);
    EXPECT_EQ(record.slot[0].sample.file, files[0]);
    EXPECT_EQ(record.slot[1].state, RECORD_INTERRUPTED);
    EXPECT_EQ(record.slot[2].state, RECORD_UNKNOWN);
}

// Files left by earlier runs are never this job's: a stream handed to an earlier
// caller stays as it was, the directory of a run that was killed goes, and a job that
// converts nothing plays nothing.
TEST_F(CliJobsTest, AJobWithNothingToSendPlaysNothing)
{
    writeBytes(dir->file("broken.wav"), {'R', 'I', 'F', 'F'});
    const std::vector<uint8_t> earlier = pcm16Wav(2, 44100, noiseSamples(44100, 5));
    const std::vector<std::vector<std::string>> calls = {
        {"send", "--slot", "3", dir->file("broken.wav")},
        {"send", "--slot", "3", dir->file("broken.WAV"), dir->file("missing.wav")},
    };
    for (const std::vector<std::string> &call : calls) {
        SCOPED_TRACE(call[0]);
        mkdir(vorlaneTmp().c_str(), 0700);
        writeBytes(vorlaneTmp() + "/tmp000000.wav", earlier);
        // pid 2^22 + 1 lies above the kernel's highest process id: no process has it.
        struct stat space;
        ASSERT_EQ(stat("/proc/self/ns/pid", &space), 0);
        const std::string killed = vorlaneTmp() + "/run-4194305-1-" + std::to_string(space.st_ino);
        mkdir(killed.c_str(), 0700);
        for (const char *name : {"/tmp000000.wav", "/tmp000001.wav"})
            writeBytes(killed + name, earlier);
        RealtimeSink sink;

        const CliRun run = job(call, &sink);
        const std::vector<int16_t> captured = sink.finish();

        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("vorlane-cli: nothing to send\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("transport"), std::string::npos) << run.err;
        EXPECT_TRUE(captured.empty());
        EXPECT_EQ(leftInTemporaryDirectory(), std::vector<std::string>{vorlaneTmp() + "/tmp000000.wav"});
        EXPECT_EQ(readBytes(vorlaneTmp() + "/tmp000000.wav"), earlier);
    }
}

// A stop while the sample is fitted ends the preparation itself, in the step it came in
// (-v names each step as it begins), not only the job after it. How soon is the
// benchmark's to measure (BM_StopInFitting).
TEST_F(CliJobsTest, CtrlCStopsTheFittingSteps)
{
    // Five minutes at 96 kHz: each step takes a good part of a second.
    const std::string file = dir->file("long.wav");
    writeBytes(file, pcm16Wav(1, 96000, noiseSamples(96000 * 300 / 2, 23)));
    for (const char *step : {": trimming below ", ": normalizing the peak ", ": resampling from "}) {
        SCOPED_TRACE(step);
        CliOptions options;
        const std::string mark = step;
        options.interruptWhen = [mark](const std::string &err) { return err.find(mark) != std::string::npos; };

        const CliRun run = job({"send", "-v", "--no-play", "--trim", "-90", "--normalize", "-1", "--rate", "16000", file},
                               nullptr, options);

        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_NE(run.err.find(mark), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Cannot prepare " + file + " for slot 0: stopped.\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(file + ": not sent: stopped\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(leftInTemporaryDirectory().empty());
    }
}

// A FIFO in the file list is no sound file to wait for: plan and send leave it out as
// not a regular file, and the send goes on with the other file and gives its account.
// An open that waited for a writer would never end; a generous deadline kills such a
// run, so that the test ends either way.
TEST_F(CliJobsTest, AFifoInTheListIsLeftOutWithoutWaiting)
{
    const std::string fifo = dir->file("x.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string other = sample("a.wav", 4410);
    const struct {
        std::vector<std::string> call;
        int status;
        bool onStdout; // the plan's lines, else the account on stderr
        std::string says;
    } calls[] = {
        {{"plan", fifo, other}, 0, true, "  0  " + fifo + "  not sent: not a regular file\n"},
        {{"send", "--no-play", fifo, other}, 5, false, fifo + ": not sent: not a regular file\n"},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.call[0]);
        CliProcess run(c.call);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (run.waitFor([&](const std::string &, const std::string &) {
                return std::chrono::steady_clock::now() > deadline;
            }))
            run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), c.status) << run.err();
        EXPECT_NE((c.onStdout ? run.out() : run.err()).find(c.says), std::string::npos) << run.out() << run.err();
        if (c.status == 5) {
            EXPECT_NE(run.err().find("slot 1 <- " + other + " (written, not played)\n"), std::string::npos)
                << run.err();
            fs::remove(lastLine(run.out()));
        }
    }
}

// Whether a file of the run's own lies in $TMPDIR/Vorlane/run-*: its work has begun.
bool runHasMadeAFile(const std::string &name)
{
    if (!fs::exists(vorlaneTmp()))
        return false;
    for (const fs::directory_entry &run : fs::directory_iterator(vorlaneTmp())) {
        if (run.is_directory() && fs::exists(run.path() / name))
            return true;
    }
    return false;
}

struct Stop {
    const char *what;
    int signal;
    bool inTransport; // else as the conversion begins, once the sample is made
    bool twice;       // a second signal right after the first ends the tool at once
};

std::ostream &operator<<(std::ostream &os, const Stop &stop)
{
    return os << stop.what;
}

const Stop kStops[] = {
    {"SigtermDuringConversion", SIGTERM, false, false},
    {"SighupDuringConversion", SIGHUP, false, false},
    {"SigtermDuringTransport", SIGTERM, true, false},
    {"SighupDuringTransport", SIGHUP, true, false},
    {"SigintTwiceDuringTransport", SIGINT, true, true},
    {"SigtermTwiceDuringConversion", SIGTERM, false, true},
};

class CliJobStopTest : public CliJobsTest, public testing::WithParamInterface<Stop>
{
};

// However the job is stopped, it ends with 4 and leaves no file of its own behind.
TEST_P(CliJobStopTest, AStoppedJobLeavesNothingBehind)
{
    const Stop &stop = GetParam();
    RealtimeSink sink;
    // About 25 seconds of stream from a second of sample.
    CliProcess run({"send", "--slot", "4", sample("long.wav", 44100)}, {"HOME=" + sink.home()});

    const bool reached = run.waitFor([&](const std::string &, const std::string &err) {
        return stop.inTransport ? err.find(" remaining\n") != std::string::npos : runHasMadeAFile("tmp000000.wav");
    });
    ASSERT_TRUE(reached) << run.err();
    run.signal(stop.signal);
    if (stop.twice)
        run.signal(stop.signal);
    const int status = run.wait();
    const std::vector<int16_t> captured = sink.finish();

    EXPECT_EQ(status, 4) << run.err();
    EXPECT_EQ(run.err().find("transport 100 %"), std::string::npos) << run.err();
    EXPECT_LT(captured.size(), 2u * 20 * 44100);
    EXPECT_EQ(leftInTemporaryDirectory(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, CliJobStopTest, testing::ValuesIn(kStops),
                         [](const testing::TestParamInfo<Stop> &info) { return std::string(info.param.what); });

// A job killed outright leaves its files; the next run removes them, since their
// owner is gone, and its stream holds nothing but its own item.
TEST_F(CliJobsTest, TheNextRunRemovesWhatAKilledJobLeft)
{
    RealtimeSink sink;
    CliProcess killed({"send", "--slot", "4", sample("long.wav", 44100)}, {"HOME=" + sink.home()});
    ASSERT_TRUE(killed.waitFor([](const std::string &, const std::string &err) {
        return err.find(" remaining\n") != std::string::npos;
    })) << killed.err();
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(), -1);
    sink.finish();
    ASSERT_TRUE(runHasMadeAFile("tmp000000.wav")) << "the killed job left nothing to remove";

    const std::string other = sample("other.wav", 2000);
    ASSERT_EQ(runCli({"prepare", "default", other, dir->file("prepared.wav")}, {}).exitCode, 0);
    const CliRun next = job({"send", "--slot", "9", "--no-play", other}, nullptr);
    ASSERT_EQ(next.exitCode, 0) << next.err;
    const std::string stream = lastLine(next.out);
    EXPECT_EQ(leftInTemporaryDirectory(), std::vector<std::string>{stream});
    const CliRun verified = runCli({"verify", stream, "--against", "s9c16:" + dir->file("prepared.wav")}, {});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
}

// Whether the process holds the file open.
bool holdsOpen(pid_t pid, const std::string &path)
{
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const fs::directory_entry &fd : fs::directory_iterator(fds, error)) {
        if (fs::read_symlink(fd.path(), error) == path)
            return true;
    }
    return false;
}

// A stream of the signal of about 80 seconds: a plain sample of noise.
std::string longStream(const std::string &path)
{
    std::vector<uint8_t> noise(300000);
    uint32_t state = 29;
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    const StreamData item = {SamplePlain, noise.data(), 3, static_cast<uint32_t>(noise.size()), 0, 22050,
                             LittleEndian};
    SampleStream *stream = nullptr;
    uint32_t frames = 0;
    std::vector<int16_t> samples;
    if (SampleStream_Start(&stream, &item, 1, 0, &frames) == StatusOk) {
        samples.resize(2 * static_cast<size_t>(frames));
        uint32_t got = 0;
        SampleStream_GetFrames(stream, samples.data(), frames, &got);
        samples.resize(2 * static_cast<size_t>(got));
        SampleStream_End(stream);
    }
    writeBytes(path, pcm16Wav(2, 44100, samples));
    return path;
}

// Every call that works or waits long ends on the first signal, with 4, its own account
// of it, and no file of its own left: a plan preparing its files, a send whose output
// file is a FIFO that no one opens, a play checking its stream before it plays.
TEST_F(CliJobsTest, TheFirstSignalEndsEveryLongWait)
{
    // A minute at 96 kHz: its resampling takes a good part of a second.
    const std::string file = dir->file("long.wav");
    writeBytes(file, pcm16Wav(1, 96000, noiseSamples(96000 * 60 / 2, 24)));
    const std::string fifo = dir->file("output.fifo");
    mkfifo(fifo.c_str(), 0600);
    const std::string stream = longStream(dir->file("stream.wav"));
    RealtimeSink sink(kFastOutputSpeed);
    using Ready = std::function<bool(const CliProcess &)>;
    const Ready resampling = [](const CliProcess &run) {
        return run.err().find(": resampling from ") != std::string::npos;
    };
    struct Row {
        const char *what;
        std::vector<std::string> call;
        int signal;
        Ready ready;
        std::string says; // on stderr
    } rows[] = {
        {"plan, SIGINT", {"plan", "-v", "--rate", "16000", file}, SIGINT, resampling, "plan cancelled\n"},
        {"plan, SIGHUP", {"plan", "-v", "--rate", "16000", file}, SIGHUP, resampling, "plan cancelled\n"},
        // The stream is made in a moment, and then waits for a reader of the FIFO: the
        // job stops there, and says so itself.
        {"send -o FIFO, SIGTERM",
         {"send", "-o", fifo, sample("short.wav", 4410)},
         SIGTERM,
         [](const CliProcess &run) {
             if (run.err().find("sending 1 sample") == std::string::npos)
                 return false;
             usleep(500000);
             return true;
         },
         "short.wav: not sent: stopped\n"},
        {"play, SIGTERM while it checks the stream",
         {"play", stream},
         SIGTERM,
         [&stream](const CliProcess &run) { return holdsOpen(run.pid(), stream); },
         "transport cancelled\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CliProcess run(row.call, {"HOME=" + sink.home()});
        ASSERT_TRUE(run.waitFor([&](const std::string &, const std::string &) { return row.ready(run); })) << run.err();
        run.signal(row.signal);

        EXPECT_EQ(run.wait(), 4) << run.err();
        EXPECT_NE(run.err().find(row.says), std::string::npos) << run.err();
        EXPECT_EQ(run.err().find(" remaining"), std::string::npos) << "nothing was played: " << run.err();
        EXPECT_EQ(run.out(), "");
        EXPECT_TRUE(leftInTemporaryDirectory().empty());
    }
    EXPECT_TRUE(sink.finish().empty());
}

// An ALSA configuration whose only PCM names a card that is not there: no output device.
TEST_F(CliJobsTest, NoAudioOutputEndsTheJobWithThree)
{
    const std::string config = dir->file("asound.conf");
    const char text[] = "pcm.!default {\n    type hw\n    card 99\n}\n";
    writeBytes(config, std::vector<uint8_t>(text, text + sizeof(text) - 1));
    CliOptions options;
    options.env = {"HOME=" + dir->path(), "ALSA_CONFIG_PATH=" + config};

    const CliRun run = job({"erase", "3"}, nullptr, options);

    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(lastLine(run.err), "vorlane-cli: audio output could not be opened") << run.err;
    EXPECT_EQ(run.err.find("audio_init failed"), std::string::npos) << "diagnostics only with -v";
    EXPECT_EQ(run.err.find("transport"), std::string::npos) << run.err;
    EXPECT_TRUE(leftInTemporaryDirectory().empty());
}

} // namespace
