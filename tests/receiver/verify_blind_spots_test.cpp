// What verify once called intact, or named wrongly: a real three-item stream written by
// vorlane-cli convert, impaired one way per row, and decoded by vorlane-cli verify --json
// as its own process. Each row says the exit status, how the verdict begins, and the
// cause or problem that must (and the words that must not) be in the report.
#include "audio_harness.h"
#include "receiver/receiver.h"
#include "stream_files.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t kRate = 44100;

typedef std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> Receiver;

// Where each item's blocks lie in the stream as written.
struct ItemSpan {
    uint64_t first; // frame of its header's start mark
    uint64_t end;   // frame after its last block
};

class VerifyBlindSpots : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        writeBytes(dir_->file("tone.wav"), pcm16Wav(1, kRate, toneSamples(3000, 1)));
        writeBytes(dir_->file("short.wav"), pcm16Wav(1, 22050, toneSamples(100, 2)));
        writeBytes(dir_->file("pattern.bin"), randomBytes(2624, 3));
        const std::string stream = dir_->file("stream.wav");
        const CliRun convert = runCli({"convert", stream, "s5c:" + dir_->file("tone.wav"),
                                       "s6:" + dir_->file("short.wav"), "p3:" + dir_->file("pattern.bin")},
                                      {});
        ASSERT_EQ(convert.exitCode, 0) << convert.err;
        const std::vector<uint8_t> wav = readBytes(stream);
        stream_ = new Frames;
        for (size_t i = Converter::StreamWavHeaderSize; i + 1 < wav.size(); i += 2)
            stream_->push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8) / 32768.0f);
        StreamReceiver *handle = nullptr;
        ASSERT_EQ(receiver_decode_file(&handle, stream.c_str()), ReceiveOk);
        const Receiver clean(handle, receiver_end);
        for (uint32_t i = 0; i < 3; ++i) {
            ReceivedItem item;
            ReceivedBlock first;
            ReceivedBlock last;
            ASSERT_EQ(receiver_get_item(handle, i, &item), ReceiveOk);
            receiver_get_block(handle, item.firstBlock, &first);
            receiver_get_block(handle, item.firstBlock + item.blocks, &last);
            spans_[i] = ItemSpan{first.frame, last.frame + 8 * (2 + 350)};
        }
    }
    static void TearDownTestSuite()
    {
        delete stream_;
        delete dir_;
    }

    static TempDir *dir_;
    static Frames *stream_;
    static ItemSpan spans_[3];
};

TempDir *VerifyBlindSpots::dir_ = nullptr;
Frames *VerifyBlindSpots::stream_ = nullptr;
ItemSpan VerifyBlindSpots::spans_[3];

typedef std::function<Frames(Frames)> Change;

Frames unchanged(Frames f) { return f; }

// Frames from..from+count replaced: by silence, or by loud noise.
Change wiped(std::function<uint64_t()> from, uint64_t count, float noise)
{
    return [=](Frames f) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> burst(-noise, noise);
        for (uint64_t i = 2 * from(); i < 2 * (from() + count) && i < f.size(); ++i)
            f[i] = noise > 0 ? burst(random) : 0;
        return f;
    };
}

// Played by a clock `ppm` parts per million fast and recorded at 44100 Hz: the frames
// resampled with libsoxr, as an output that resamples leaves them.
Change clockFast(double ppm)
{
    return [ppm](Frames f) {
        const size_t in = f.size() / 2;
        const double from = kRate * (1 + ppm * 1e-6);
        const size_t out = static_cast<size_t>(static_cast<double>(in) * kRate / from) + 1;
        Frames resampled(2 * out);
        size_t made = 0;
        EXPECT_EQ(soxr_oneshot(from, kRate, 2, f.data(), in, nullptr, resampled.data(), out, &made, nullptr, nullptr,
                               nullptr),
                  nullptr);
        resampled.resize(2 * made);
        return resampled;
    };
}

Change rightLate(size_t frames)
{
    return [frames](Frames f) {
        for (size_t i = f.size() - 1; i >= 2 * frames + 1; i -= 2)
            f[i] = f[i - 2 * frames];
        for (size_t i = 1; i < 2 * frames; i += 2)
            f[i] = 0;
        return f;
    };
}

nlohmann::json verifyJson(const std::string &path, int *exitCode)
{
    const CliRun run = runCli({"verify", path, "--json"}, {});
    *exitCode = run.exitCode;
    EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out << run.err;
    return nlohmann::json::accept(run.out) ? nlohmann::json::parse(run.out) : nlohmann::json::object();
}

bool anyContains(const nlohmann::json &texts, const std::string &key, const std::string &part)
{
    for (const auto &entry : texts) {
        const std::string text = key.empty() ? entry.get<std::string>() : entry.value(key, "");
        if (text.find(part) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(VerifyBlindSpots, TableOfImpairments)
{
    const ItemSpan *spans = spans_;
    const uint64_t wipe = 9 * kRate / 10;
    const struct {
        const char *name;
        Change change;
        uint32_t rate; // written into the file
        int exitCode;
        const char *verdict; // how it begins
        const char *problem; // a problem's name that must be listed, or ""
        const char *cause;   // words a cause must hold, or ""
        const char *never;   // words no cause and not the verdict may hold, or ""
        double ppm;          // the clock offset the report gives, within 50 ppm
        double delay;        // frames the right channel comes after the left, within 0.1
    } rows[] = {
        {"as written", unchanged, kRate, 0, "intact", "", "", "carrier lost", 0, 0},
        {"the middle item wiped to 0.9 s of silence",
         wiped([spans] { return (spans[1].first + spans[1].end) / 2 - 9 * kRate / 20; }, wipe, 0), kRate, 1,
         "damaged: 0 of ", "carrier lost", "", "", 0, 0},
        {"a noise burst over the first item",
         wiped([spans] { return spans[0].first - 8000; }, spans_[0].end - spans_[0].first + 16000, 0.7f), kRate, 1,
         "damaged: ", "carrier lost", "", "", 0, 0},
        {"a clock 2300 ppm fast", clockFast(2300), kRate, 1, "clock off: all ", "",
         "choose an output that opens at 44100 Hz", "damaged", 2300, 0},
        {"a clock 2300 ppm slow", clockFast(-2300), kRate, 1, "clock off: all ", "", "-2300 ppm", "damaged", -2300, 0},
        {"the right channel 1 frame late", rightLate(1), kRate, 1, "channel delay: all ", "",
         "the right channel is 1 frame late: a cable or interface that delays one channel (0.023 ms)", "damaged", 0,
         1},
        {"the right channel 3 frames late", rightLate(3), kRate, 1, "damaged: ", "",
         "channel delay: the right channel is 3 frames late", "polarity", 0, 3},
        {"the right channel 3 frames late: no filter's doing", rightLate(3), kRate, 1, "damaged: ", "", "",
         "high frequencies", 0, 3},
        {"played at 48000 Hz", unchanged, 48000, 1, "wrong rate: all ", "", "", "0 of ", 88435, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir_->file("impaired.wav");
        writeBytes(path, pcm16Frames(row.change(*stream_), row.rate));
        int exitCode = -1;
        const nlohmann::json report = verifyJson(path, &exitCode);
        const std::string verdict = report.value("verdict", "");

        EXPECT_EQ(exitCode, row.exitCode) << report.dump(2);
        EXPECT_EQ(verdict.rfind(row.verdict, 0), 0u) << verdict;
        EXPECT_EQ(report.value("intact", true), row.exitCode == 0);
        EXPECT_NEAR(report["signal"].value("clockPpm", 1e9), row.ppm, 50);
        EXPECT_NEAR(report["signal"].value("channelDelay", 1e9), row.delay, 0.1);
        EXPECT_NEAR(report["signal"].value("channelDelayMs", 1e9), row.delay * 1000 / kRate, 0.003);
        if (*row.problem) {
            EXPECT_TRUE(anyContains(report["problems"], "problem", row.problem)) << report["problems"].dump(2);
        }
        if (*row.cause) {
            EXPECT_TRUE(anyContains(report["causes"], "", row.cause)) << report["causes"].dump(2);
        }
        if (*row.never) {
            EXPECT_FALSE(anyContains(report["causes"], "", row.never)) << report["causes"].dump(2);
            EXPECT_EQ(verdict.find(row.never), std::string::npos) << verdict;
        }
    }
}

// vorlane-cli run in a child of this process of its own, so that the peak resident
// memory of the children it waited for is that run's alone.
struct MeasuredRun {
    int exitCode = -1;
    std::string out;
    long peakKiB = -1;
};

MeasuredRun runMeasured(const std::vector<std::string> &args, const CliOptions &options)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const CliRun run = runCli(args, options);
        struct rusage usage = {};
        getrusage(RUSAGE_CHILDREN, &usage);
        const std::string report = std::to_string(run.exitCode) + " " + std::to_string(usage.ru_maxrss) + "\n" + run.out;
        if (write(channel[1], report.data(), report.size()) < 0)
            _exit(1);
        _exit(0);
    }
    close(channel[1]);
    std::string report;
    char piece[4096];
    for (ssize_t n; (n = read(channel[0], piece, sizeof piece)) > 0;)
        report.append(piece, static_cast<size_t>(n));
    close(channel[0]);
    waitpid(child, nullptr, 0);
    MeasuredRun run;
    if (sscanf(report.c_str(), "%d %ld", &run.exitCode, &run.peakKiB) != 2)
        return {};
    run.out = report.substr(report.find('\n') + 1);
    return run;
}

// A WAV header announcing the size a streaming writer gives, then silence for as long as
// the reader takes it, or only `stallAfter` bytes of it and then nothing while the FIFO
// stays open: written into a FIFO by a process of its own (a thread would be running when
// runMeasured forks).
class EndlessFifo
{
public:
    EndlessFifo(const std::string &path, uint32_t rate, uint32_t bits, size_t stallAfter = SIZE_MAX)
    {
        mkfifo(path.c_str(), 0600);
        WavBytes header = wavHeader(1, rate, bits);
        header.tag("data").u32(0xFFFFFFFF);
        const std::vector<uint8_t> bytes = header.done();
        const std::vector<uint8_t> zeros(1 << 16, bits == 8 ? 0x80 : 0);
        writer_ = fork();
        if (writer_ == 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            bool open = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            for (size_t sent = 0; open && sent < stallAfter; sent += zeros.size())
                open = write(fd, zeros.data(), std::min(zeros.size(), stallAfter - sent)) > 0;
            while (open)
                pause();
            _exit(0);
        }
    }
    ~EndlessFifo()
    {
        kill(writer_, SIGKILL);
        waitpid(writer_, nullptr, 0);
    }

private:
    pid_t writer_;
};

// A stream is read no further than the longest stream the sampler takes, and a rate that
// cannot carry the carrier keeps no samples: neither costs memory in proportion to what
// comes (a pipe of silence once grew without bound; 8 kHz 8-bit cost 11 times its size).
TEST_F(VerifyBlindSpots, MemoryIsBoundedByWhatTheSamplerCouldTake)
{
    signal(SIGPIPE, SIG_IGN);
    const std::string lowRate = dir_->file("low.wav");
    WavBytes low = wavHeader(1, 8000, 8);
    const uint32_t lowBytes = 10 * 60 * 8000;
    low.tag("data").u32(lowBytes);
    std::vector<uint8_t> bytes = low.done();
    bytes.resize(bytes.size() + lowBytes, 0x80);
    writeBytes(lowRate, bytes);
    const std::string fifo = dir_->file("endless");

    struct Row {
        const char *name;
        uint32_t rate;
        uint32_t bits;
        std::string file; // empty: the endless FIFO on standard input
        const char *line; // a line the report holds
        long peakKiB;     // at most
    } rows[] = {
        {"10 minutes at 8 kHz, 8-bit, in a file", 8000, 8, lowRate, "\ncause: rate too low: at 8000 Hz", 24 * 1024},
        {"silence without end at 44100 Hz, 16-bit, from a pipe", 44100, 16, "",
         "\nnote: read only the first 30 minutes", 32 * 1024},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CliOptions options;
        std::unique_ptr<EndlessFifo> endless;
        if (row.file.empty()) {
            endless = std::make_unique<EndlessFifo>(fifo, row.rate, row.bits);
            options.input = fifo;
        }
        const MeasuredRun run = runMeasured({"verify", row.file.empty() ? "-" : row.file}, options);
        endless.reset();
        unlink(fifo.c_str());

        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find(row.line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nverdict: no data signal found\n"), std::string::npos) << run.out;
        EXPECT_GT(run.peakKiB, 0);
        // The sanitizers hold on to freed memory and keep shadow memory of their own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LE(run.peakKiB, row.peakKiB);
#endif
    }
}

// A stream that stops sending while it stays open ends verify after the wait it is given,
// naming why, instead of holding it for ever.
TEST_F(VerifyBlindSpots, AStreamThatStallsEndsVerify)
{
    signal(SIGPIPE, SIG_IGN);
    const std::string fifo = dir_->file("stalling");
    EndlessFifo stalling(fifo, kRate, 16, 2 * kRate * 2);
    CliOptions options;
    options.input = fifo;

    const CliRun run = runCli({"verify", "-"}, options);

    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_EQ(run.err, "vorlane-cli verify: - stalled: it sent nothing within 10 seconds\n");
    EXPECT_EQ(run.out, "");
    unlink(fifo.c_str());
}

} // namespace
